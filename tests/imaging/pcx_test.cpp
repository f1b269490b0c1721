/*
 * Checks the PCX reader on stored fixtures, on small files put together in memory and on damaged
 * ones. A header description goes through Pcx, which lays out the 128-byte header and appends
 * run-length data; WithPaletteTrailer then adds the 256-colour palette that 8-bit files carry at
 * their end. The bytes reach pcx::Read through SourceOf, and the decoded rows, palette or pixels
 * are compared with values worked out by hand. The refusal cases are set against a small good file
 * that the same test must accept.
 */
#include <gtest/gtest.h>

#include <vector>

#include "imaging/codecs/pcx.h"
#include "tests/imaging/tga_small_readers_support.h"

namespace {

using namespace small_readers;
using imaging::Image;

// The defaults describe a complete 2 x 2 picture of 8-bit indices, so a test sets just the fields
// it is about. The maxima are inclusive: the width is xMax - xMin + 1. bytesPerLine counts the
// bytes of one plane's line, padding included.
struct PcxHeader {
    uint8_t version = 5, bitsPerPixel = 8, planes = 1;
    uint16_t xMin = 0, yMin = 0, xMax = 1, yMax = 1, bytesPerLine = 2;
    std::vector<uint8_t> headerPalette;  // up to 48 bytes
};

// The data goes in as given, so callers write the run-length codes themselves. 16-bit fields are
// stored low byte first, and a header palette is cut at 48 bytes so that it cannot run into the
// fields behind it.
std::vector<uint8_t> Pcx(const PcxHeader& h, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes(128, 0);
    bytes[0] = 0x0A;
    bytes[1] = h.version;
    bytes[2] = 1;
    bytes[3] = h.bitsPerPixel;
    auto put16 = [&](size_t at, uint16_t value) {
        bytes[at] = uint8_t(value);
        bytes[at + 1] = uint8_t(value >> 8);
    };
    put16(4, h.xMin);
    put16(6, h.yMin);
    put16(8, h.xMax);
    put16(10, h.yMax);
    put16(12, 72);
    put16(14, 72);
    for (size_t i = 0; i < h.headerPalette.size() && i < 48; ++i) bytes[16 + i] = h.headerPalette[i];
    bytes[65] = h.planes;
    put16(66, h.bytesPerLine);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// Adds 769 bytes: the 0x0C marker, then red, green and blue for 256 entries. Entry i is (i, 255 -
// i, 0), so a colour tells which entry it came from. Call it last, because the palette block
// belongs at the very end of the file.
std::vector<uint8_t> WithPaletteTrailer(std::vector<uint8_t> bytes) {
    bytes.push_back(0x0C);
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(uint8_t(i));
        bytes.push_back(uint8_t(255 - i));
        bytes.push_back(0);
    }
    return bytes;
}

TEST(PcxReader, FixturesDecodeToTheirPicture) {
    const std::vector<Case> cases = {
        // 1 bit, 1 plane: 0 black, 1 white (as netpbm writes it; ImageMagick
        // shows such files inverted, so it is not asked).
        {"mono.pcx", 1, false, Expected::kBilevel, false},
        {"planes4.pcx", 4, false, Expected::kColour, true},  // 1 bit x 4 planes, header palette
        {"pal8.pcx", 8, false, Expected::kColour, true},     // 8 bits, palette at the end
        {"rgb24.pcx", 24, false, Expected::kColour, true},   // 8 bits x 3 planes
        {"rgba32.pcx", 24, true, Expected::kColourAlpha, true},  // 8 bits x 4 planes
    };
    CheckCases("pcx", cases, imaging::pcx::Read, imaging::IMAGE_FORMAT_PCX);
}

TEST(PcxReader, HandMadeLayouts) {
    Image image;
    {
        // A run that crosses from one scan line into the next, and a window
        // that does not start at 0: 3 x 2 pixels from (10, 20) to (12, 21).
        PcxHeader h;
        h.xMin = 10, h.xMax = 12, h.yMin = 20, h.yMax = 21, h.bytesPerLine = 4;
        // 0xC5 has its top two bits set and means five copies of the next byte, 9. Decoded, the
        // lines are 7 9 9 9 and 9 9 3 0; with three pixels a line, the fourth byte of each is
        // padding.
        const auto bytes = WithPaletteTrailer(Pcx(h, {7, 0xC5, 9, 3, 0}));
        ASSERT_TRUE(imaging::pcx::Read(SourceOf(bytes), image)) << image.LastError();
        EXPECT_EQ(image.Width(), 3u);
        EXPECT_EQ(image.Height(), 2u);
        EXPECT_EQ(image.TopDownRow(0)[0], 7);
        EXPECT_EQ(image.TopDownRow(0)[1], 9);
        EXPECT_EQ(image.TopDownRow(1)[0], 9);  // the run of five carried on
        EXPECT_EQ(image.TopDownRow(1)[2], 3);
        // RgbQuad lists blue first, so trailer entry 7, red 7 and green 248, reads {0, 248, 7, 0}.
        EXPECT_EQ(image.Palette()[7], (imaging::RgbQuad{0, 248, 7, 0}));
    }
    {
        // 2 bits, 1 plane: indices into the first four header palette entries.
        PcxHeader h;
        h.bitsPerPixel = 2, h.xMax = 3, h.yMax = 0, h.bytesPerLine = 2;
        h.headerPalette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
        // One byte holds four pixels, the leftmost in the top bits, so 0x1B is 0, 1, 2, 3. The
        // second byte fills the line up to bytesPerLine.
        const auto bytes = Pcx(h, {0x1B, 0x00});  // 00 01 10 11
        ASSERT_TRUE(imaging::pcx::Read(SourceOf(bytes), image)) << image.LastError();
        EXPECT_EQ(image.BitsPerPixel(), 4);
        const Picture picture = testing_support::PictureOf(image);
        EXPECT_EQ(picture.pixels[0], (Rgba{0, 0, 0, 255}));
        EXPECT_EQ(picture.pixels[1], (Rgba{255, 0, 0, 255}));
        EXPECT_EQ(picture.pixels[3], (Rgba{0, 0, 255, 255}));
    }
}

TEST(PcxReader, RefusesWhatItCannotFullyDecode) {
    struct Bad {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    PcxHeader good;
    // Changes a copy, so each case starts again from the good header.
    auto with = [&](auto change) {
        PcxHeader h = good;
        change(h);
        return h;
    };
    // Bytes below 0xC0 stand for themselves, and these four exactly fill the 2 x 2 picture.
    const std::vector<uint8_t> data = {1, 2, 3, 4};
    std::vector<uint8_t> wrongMaker = WithPaletteTrailer(Pcx(good, data));
    wrongMaker[0] = 0x0B;
    std::vector<uint8_t> uncompressed = WithPaletteTrailer(Pcx(good, data));
    uncompressed[2] = 0;
    // In the two cases with too little run-length data the palette trailer follows directly, and
    // its 0x0C could pass for the missing byte. Refusing them means the trailer is not taken for
    // pixels.
    const Bad cases[] = {
        {"manufacturer not 0x0A", wrongMaker},
        {"encoding 0", uncompressed},
        {"version 6", WithPaletteTrailer(Pcx(with([](PcxHeader& h) { h.version = 6; }), data))},
        {"8 bits x 2 planes", WithPaletteTrailer(Pcx(with([](PcxHeader& h) { h.planes = 2; }), data))},
        {"1 bit x 5 planes", Pcx(with([](PcxHeader& h) { h.bitsPerPixel = 1, h.planes = 5; }), data)},
        {"Xmax before Xmin", WithPaletteTrailer(Pcx(with([](PcxHeader& h) { h.xMin = 2; }), data))},
        {"bytes per line too small", WithPaletteTrailer(Pcx(with([](PcxHeader& h) { h.bytesPerLine = 1; }), data))},
        {"8 bits without the palette trailer", Pcx(good, data)},
        {"run-length data ends early", WithPaletteTrailer(Pcx(good, {1, 2, 3}))},
        {"run code at the very end", WithPaletteTrailer(Pcx(good, {1, 2, 3, 0xC2}))},
        {"huge window, little data",
         WithPaletteTrailer(Pcx(with([](PcxHeader& h) { h.xMax = 60000, h.yMax = 60000, h.bytesPerLine = 60002; }),
                                data))},
        {"header cut short", std::vector<uint8_t>(100, 0x0A)},
    };
    for (const Bad& bad : cases) {
        Image image;
        EXPECT_FALSE(imaging::pcx::Read(SourceOf(bad.bytes), image)) << bad.what;
    }
    // The unchanged file must be read, or the refusals above could come from something the cases
    // share.
    Image image;
    EXPECT_TRUE(imaging::pcx::Read(SourceOf(WithPaletteTrailer(Pcx(good, data))), image));
}

TEST(PcxReader, DamagedFilesAreRefusedWithoutFault) {
    for (const char* file : {"mono.pcx", "planes4.pcx", "pal8.pcx", "rgb24.pcx", "rgba32.pcx"}) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> bytes = testing_support::ReadBytes(Fixture("pcx", file));
        DamageSweep(bytes, imaging::pcx::Read, bytes.size());
    }
}

}  // namespace

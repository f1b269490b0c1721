#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/byte_sink.h"
#include "imaging/codecs/png.h"
#include "imaging/codecs/tga.h"
#include "tests/imaging/tga_small_readers_support.h"

namespace {

using namespace small_readers;
using imaging::Image;

struct TgaHeader {
    uint8_t idLength = 0, colourMapType = 0, imageType = 2;
    uint16_t firstEntry = 0, mapLength = 0;
    uint8_t entrySize = 0;
    uint16_t width = 2, height = 2;
    uint8_t pixelDepth = 24, descriptor = 0;
};

std::vector<uint8_t> Tga(const TgaHeader& h, const std::vector<uint8_t>& body) {
    const uint8_t header[18] = {
        h.idLength, h.colourMapType, h.imageType,
        uint8_t(h.firstEntry), uint8_t(h.firstEntry >> 8), uint8_t(h.mapLength), uint8_t(h.mapLength >> 8), h.entrySize,
        0, 0, 0, 0,  // x and y origin
        uint8_t(h.width), uint8_t(h.width >> 8), uint8_t(h.height), uint8_t(h.height >> 8),
        h.pixelDepth, h.descriptor,
    };
    std::vector<uint8_t> bytes(std::begin(header), std::end(header));
    for (const uint8_t byte : body) bytes.push_back(byte);
    return bytes;
}

Picture Read(const std::vector<uint8_t>& bytes, Image& image) {
    EXPECT_TRUE(imaging::tga::Read(SourceOf(bytes), image)) << image.LastError();
    return testing_support::PictureOf(image);
}

TEST(TgaReader, FixturesDecodeToTheirPicture) {
    const std::vector<Case> cases = {
        {"rgb24-raw.tga", 24, false, Expected::kColour, true},       // type 2, image ID skipped
        {"rgb24-rle.tga", 24, false, Expected::kColour, true},       // type 10
        {"rgb24-topleft.tga", 24, false, Expected::kColour, true},   // descriptor bit 5
        {"cmap8-raw.tga", 8, false, Expected::kColour, true},        // type 1, 24-bit map entries
        {"cmap8-rle.tga", 8, false, Expected::kColour, true},        // type 9
        {"gray8-raw.tga", 8, false, Expected::kGrey, true},          // type 3
        {"gray8-rle.tga", 8, false, Expected::kGrey, true},          // type 11
        {"rgba32.tga", 24, true, Expected::kColourAlpha, true},      // alpha bits 8
        {"rgba32-rle.tga", 24, true, Expected::kColourAlpha, true},
    };
    CheckCases("tga", cases, imaging::tga::Read, imaging::IMAGE_FORMAT_TGA);
}

// Truevision's own samples: 128 x 128 vertical stripes. Their 16 and 32-bit
// files declare attribute bits but their extension areas say the bits hold
// nothing (Attributes Type 2), so no alpha layer; ImageMagick shows those
// files fully transparent, so only the colours are compared.
TEST(TgaReader, TruevisionSamplesMatchImageMagick) {
    const std::string shared = testing_support::SharedDirectory();
    if (shared.empty()) GTEST_SKIP() << "no shared conformance material";
    struct Sample {
        const char* file;
        int bitsPerPixel;
    };
    const Sample samples[] = {
        {"UBW8.TGA", 8}, {"CBW8.TGA", 8}, {"UCM8.TGA", 8}, {"CCM8.TGA", 8}, {"UTC16.TGA", 24}, {"CTC16.TGA", 24},
        {"UTC24.TGA", 24}, {"CTC24.TGA", 24}, {"UTC32.TGA", 24}, {"CTC32.TGA", 24}, {"round_grill.tga", 24},
    };
    for (const Sample& sample : samples) {
        SCOPED_TRACE(sample.file);
        const std::string path = shared + "/conformance/tga-truevision/" + sample.file;
        const std::vector<uint8_t> bytes = testing_support::ReadBytes(path);
        Image image;
        ASSERT_TRUE(imaging::tga::Read(SourceOf(bytes), image)) << image.LastError();
        EXPECT_EQ(image.BitsPerPixel(), sample.bitsPerPixel);
        EXPECT_FALSE(image.AlphaIsValid());
        Image detected;
        ASSERT_TRUE(imaging::DecodeBytes(bytes.data(), bytes.size(), detected));
        EXPECT_EQ(detected.settings.formatCode, imaging::IMAGE_FORMAT_TGA);
        Picture theirs;
        if (HaveImageMagick() && MagickPicture(path, "", theirs)) {
            EXPECT_EQ(Difference(testing_support::PictureOf(image), theirs, false), 0);
        }
    }
}

TEST(TgaReader, HandMadeLayouts) {
    Image image;
    {
        // 16 bits, attribute bit as alpha (1 opaque, 0 transparent), stored
        // top-down and right to left: the first pixel in the file is the top right.
        TgaHeader h;
        h.pixelDepth = 16;
        h.descriptor = 0x31;
        const Picture picture = Read(Tga(h, {0x00, 0xFC, 0x1F, 0x00, 0xE0, 0x83, 0xFF, 0xFF}), image);
        EXPECT_EQ(image.BitsPerPixel(), 24);
        ASSERT_TRUE(image.AlphaIsValid());
        EXPECT_EQ(picture.pixels[1], (Rgba{255, 0, 0, 255}));   // 0xFC00: red, attribute set
        EXPECT_EQ(picture.pixels[0], (Rgba{0, 0, 255, 0}));     // 0x001F: blue, attribute clear
        EXPECT_EQ(picture.pixels[3], (Rgba{0, 255, 0, 255}));   // 0x83E0
        EXPECT_EQ(picture.pixels[2], (Rgba{255, 255, 255, 255}));
    }
    {
        // 15 bits carry no attribute: no alpha layer whatever bit 15 holds.
        TgaHeader h;
        h.pixelDepth = 15;
        const Picture picture = Read(Tga(h, {0x10, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}), image);
        EXPECT_FALSE(image.AlphaIsValid());
        EXPECT_EQ(picture.pixels[2], (Rgba{132, 132, 132, 255}));  // 16 of 31, bottom-left
    }
    {
        // Colour map of 32-bit entries starting at index 5; the alpha comes from
        // the entries. One RLE packet runs across the row boundary.
        TgaHeader h;
        h.colourMapType = 1;
        h.imageType = 9;
        h.firstEntry = 5;
        h.mapLength = 2;
        h.entrySize = 32;
        h.pixelDepth = 8;
        h.descriptor = 0x08;
        const Picture picture =
            Read(Tga(h, {0, 0, 255, 255, /*entry 5*/ 255, 0, 0, 64, /*entry 6*/ 0x82, 5, 0x00, 6}), image);
        EXPECT_EQ(image.BitsPerPixel(), 8);
        ASSERT_TRUE(image.AlphaIsValid());
        EXPECT_EQ(picture.pixels[2], (Rgba{255, 0, 0, 255}));  // bottom row, left: first in the file
        EXPECT_EQ(picture.pixels[3], (Rgba{255, 0, 0, 255}));
        EXPECT_EQ(picture.pixels[0], (Rgba{255, 0, 0, 255}));  // the run went on into the top row
        EXPECT_EQ(picture.pixels[1], (Rgba{0, 0, 255, 64}));
    }
    {
        // 16-bit indices into a map of more than 256 entries go to 24 bits.
        TgaHeader h;
        h.colourMapType = 1;
        h.imageType = 1;
        h.mapLength = 300;
        h.entrySize = 24;
        h.pixelDepth = 16;
        h.width = 1;
        h.height = 1;
        std::vector<uint8_t> body(300 * 3, 0);
        body[299 * 3 + 1] = 200;  // entry 299: green
        body.push_back(0x2B);
        body.push_back(0x01);
        const Picture picture = Read(Tga(h, body), image);
        EXPECT_EQ(image.BitsPerPixel(), 24);
        EXPECT_EQ(picture.pixels[0], (Rgba{0, 200, 0, 255}));
    }
    {
        // Greyscale with an alpha byte.
        TgaHeader h;
        h.imageType = 3;
        h.pixelDepth = 16;
        h.descriptor = 0x08;
        h.width = 1;
        h.height = 1;
        const Picture picture = Read(Tga(h, {90, 30}), image);
        EXPECT_EQ(image.BitsPerPixel(), 8);
        EXPECT_EQ(picture.pixels[0], (Rgba{90, 90, 90, 30}));
    }
    {
        // 32 bits whose alpha bytes are all 0 are not a wholly invisible picture.
        TgaHeader h;
        h.pixelDepth = 32;
        h.descriptor = 0x08;
        h.width = 1;
        h.height = 1;
        Read(Tga(h, {1, 2, 3, 0}), image);
        EXPECT_FALSE(image.AlphaIsValid());
    }
}

// 8-bit grey with 8 attribute bits, raw and run-length, from either origin:
// the grey ramp with the attribute byte as alpha, and a PNG written from it
// keeps that alpha.
TEST(TgaReader, GreyWithAnAttributeByteKeepsItsAlphaAsPng) {
    struct Case {
        const char* what;
        uint8_t imageType, descriptor;
        std::vector<uint8_t> body;
    };
    // File order: (grey, alpha) pairs; bottom-left first unless descriptor bit 5 says top.
    const Case cases[] = {
        {"type 3, bottom origin", 3, 0x08, {10, 255, 20, 128, 30, 0, 40, 64}},
        {"type 3, top origin", 3, 0x28, {30, 0, 40, 64, 10, 255, 20, 128}},
        {"type 11, bottom origin", 11, 0x08, {0x01, 10, 255, 20, 128, 0x01, 30, 0, 40, 64}},
        {"type 11, top origin", 11, 0x28, {0x00, 30, 0, 0x00, 40, 64, 0x01, 10, 255, 20, 128}},
    };
    // Top-down: (30, α 0) (40, α 64) over (10, α 255) (20, α 128).
    const Rgba want[4] = {{30, 30, 30, 0}, {40, 40, 40, 64}, {10, 10, 10, 255}, {20, 20, 20, 128}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TgaHeader h;
        h.imageType = c.imageType;
        h.pixelDepth = 16;
        h.descriptor = c.descriptor;
        Image image;
        const Picture read = Read(Tga(h, c.body), image);
        EXPECT_EQ(image.BitsPerPixel(), 8);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(read.pixels[i], want[i]) << "read, pixel " << i;

        imaging::MemorySink sink;
        ASSERT_TRUE(imaging::png::Write(image, sink)) << image.LastError();
        Image back;
        ASSERT_TRUE(imaging::png::Read(SourceOf(sink.bytes), back)) << back.LastError();
        const Picture written = testing_support::PictureOf(back);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(written.pixels[i], want[i]) << "as PNG, pixel " << i;
    }
}

TEST(TgaReader, RefusesInvalidHeadersAndShortData) {
    auto valid = [] {
        TgaHeader h;
        return h;
    };
    const std::vector<uint8_t> pixels(12, 0x40);
    struct Bad {
        const char* what;
        TgaHeader header;
        std::vector<uint8_t> body;
    };
    std::vector<Bad> cases;
    auto add = [&](const char* what, auto change, std::vector<uint8_t> body) {
        TgaHeader h = valid();
        change(h);
        cases.push_back({what, h, body});
    };
    add("image type 0 (no image data)", [](TgaHeader& h) { h.imageType = 0; }, pixels);
    add("image type 32 (Huffman)", [](TgaHeader& h) { h.imageType = 32; }, pixels);
    add("colour-mapped without a map", [](TgaHeader& h) { h.imageType = 1; h.pixelDepth = 8; }, pixels);
    add("colour map type 2", [](TgaHeader& h) { h.colourMapType = 2; }, pixels);
    add("map length without a map", [](TgaHeader& h) { h.mapLength = 4; }, pixels);
    add("map entry size 8", [](TgaHeader& h) { h.colourMapType = 1; h.mapLength = 1; h.entrySize = 8; }, pixels);
    add("true colour at 8 bits", [](TgaHeader& h) { h.pixelDepth = 8; }, pixels);
    add("true colour at 20 bits", [](TgaHeader& h) { h.pixelDepth = 20; }, pixels);
    add("greyscale at 24 bits", [](TgaHeader& h) { h.imageType = 3; }, pixels);
    add("24 bits with alpha bits", [](TgaHeader& h) { h.descriptor = 8; }, pixels);
    add("32 bits with 4 alpha bits", [](TgaHeader& h) { h.pixelDepth = 32; h.descriptor = 4; }, std::vector<uint8_t>(16));
    add("interleave bits set", [](TgaHeader& h) { h.descriptor = 0x40; }, pixels);
    add("width 0", [](TgaHeader& h) { h.width = 0; }, pixels);
    add("height 0", [](TgaHeader& h) { h.height = 0; }, pixels);
    add("raw data one byte short", [](TgaHeader&) {}, std::vector<uint8_t>(11, 0x40));
    add("image ID past the end", [](TgaHeader& h) { h.idLength = 200; }, pixels);
    add("RLE stops short", [](TgaHeader& h) { h.imageType = 10; }, {0x82, 1, 2, 3});
    add("RLE literal cut", [](TgaHeader& h) { h.imageType = 10; }, {0x00, 1, 2, 3, 0x02, 9, 9, 9, 9, 9});
    add("huge picture, no data", [](TgaHeader& h) { h.width = 65535; h.height = 65535; }, pixels);
    for (const Bad& bad : cases) {
        Image image;
        EXPECT_FALSE(imaging::tga::Read(SourceOf(Tga(bad.header, bad.body)), image)) << bad.what;
    }
    // The valid form of the same file is taken.
    Image image;
    EXPECT_TRUE(imaging::tga::Read(SourceOf(Tga(valid(), pixels)), image));
}

// TGA stands after every reader with a signature, and must itself take
// nothing that merely happens to pass a loose look.
TEST(TgaReader, DetectionKeepsOtherFilesApart) {
    // A true-colour TGA begins 00 00 02 00, as a Windows cursor does.
    TgaHeader h;
    const std::vector<uint8_t> cursorLike = Tga(h, std::vector<uint8_t>(12, 0x55));
    ASSERT_EQ(cursorLike[2], 2);
    Image image;
    ASSERT_TRUE(imaging::DecodeBytes(cursorLike.data(), cursorLike.size(), image));
    EXPECT_EQ(image.settings.formatCode, imaging::IMAGE_FORMAT_TGA);

    struct Stranger {
        const char* what;
        std::string bytes;
    };
    const Stranger strangers[] = {
        {"a text file", "Hello, this is a plain text file.\nIt has two lines.\n"},
        // A WBMP of 2 x 10 pixels: 00 00 02 0A, then 10 bytes of rows; as a
        // TGA it would be type 2 with a colour-map length from the rows.
        {"a WBMP", std::string("\x00\x00\x02\x0A", 4) + std::string(10, '\x40')},
    };
    for (const Stranger& stranger : strangers) {
        const std::vector<uint8_t> bytes(stranger.bytes.begin(), stranger.bytes.end());
        Image tga;
        EXPECT_FALSE(imaging::tga::Read(SourceOf(bytes), tga)) << stranger.what;
    }
    Image detected;
    const std::string wbmp = strangers[1].bytes;
    ASSERT_TRUE(imaging::DecodeBytes(reinterpret_cast<const uint8_t*>(wbmp.data()), wbmp.size(), detected));
    EXPECT_EQ(detected.settings.formatCode, imaging::IMAGE_FORMAT_WBMP);
}

TEST(TgaReader, DamagedFilesAreRefusedWithoutFault) {
    for (const char* file : {"rgb24-raw.tga", "rgb24-rle.tga", "cmap8-rle.tga", "rgba32-rle.tga", "gray8-rle.tga"}) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> bytes = testing_support::ReadBytes(Fixture("tga", file));
        DamageSweep(bytes, imaging::tga::Read, bytes.size());
    }
    const std::string shared = testing_support::SharedDirectory();
    if (shared.empty()) return;
    for (const char* file : {"CTC16.TGA", "CCM8.TGA"}) {
        SCOPED_TRACE(file);
        DamageSweep(testing_support::ReadBytes(shared + "/conformance/tga-truevision/" + file), imaging::tga::Read, 0);
    }
}

}  // namespace

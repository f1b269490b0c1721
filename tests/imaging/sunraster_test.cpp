/*
 * Tests the Sun raster reader with fixture files and with files assembled in memory. Ras turns a
 * RasHeader and a body into file bytes, and Read decodes them into an Image and returns its pixels
 * as a Picture. Hand-made files cover run encoding, channel order, colour maps and row padding,
 * and then headers or bodies that must be refused. Fixtures go through the shared CheckCases and
 * DamageSweep helpers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "imaging/codecs/sunraster.h"
#include "tests/imaging/tga_small_readers_support.h"

namespace {

using namespace small_readers;
using imaging::Image;

// The defaults describe a raw 2 x 2 image of 24 bits without a map, which needs a 12-byte body:
// two rows of 6. Tests change only the fields they are about.
struct RasHeader {
    uint32_t width = 2, height = 2, depth = 24, length = 0, type = 1, mapType = 0, mapLength = 0;
};

// The length field is written as given, not worked out from the body. It stays 0 in these tests,
// so the reader has to accept that.
std::vector<uint8_t> Ras(const RasHeader& h, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> bytes;
    for (const uint32_t field : {0x59A66A95u, h.width, h.height, h.depth, h.length, h.type, h.mapType, h.mapLength}) {
        // Fields are stored most significant byte first, so the magic comes out as 59 A6 6A 95.
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(field >> shift));
    }
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

Picture Read(const std::vector<uint8_t>& bytes, Image& image) {
    // EXPECT_TRUE is used because ASSERT_TRUE cannot return from a function with a result. The
    // image is the caller's, so depth and alpha can be checked afterwards.
    EXPECT_TRUE(imaging::sunraster::Read(SourceOf(bytes), image)) << image.LastError();
    return testing_support::PictureOf(image);
}

TEST(SunRasterReader, FixturesDecodeToTheirPicture) {
    const std::vector<Case> cases = {
        {"mono-raw.ras", 1, false, Expected::kBilevel, true},  // 1 bit, no map: 1 is black
        {"gray8-raw.ras", 8, false, Expected::kGrey, true},    // 8 bits with a grey map
        {"gray8-rle.ras", 8, false, Expected::kNone, true},    // byte-encoded runs
        {"pal8.ras", 8, false, Expected::kNone, true},         // 8 bits, RMT_EQUAL_RGB
        {"rgb24-raw.ras", 24, false, Expected::kGradient, true},  // 17 x 16, rows padded to even length
        // RT_FORMAT_RGB. Its writer, ImageMagick, put a ras_length without the
        // row padding in the header, and its reader then loses the last row,
        // so it is not asked.
        {"rgb24-type3.ras", 24, false, Expected::kGradient, false},
    };
    CheckCases("sunraster", cases, imaging::sunraster::Read, imaging::IMAGE_FORMAT_RAS);
}

TEST(SunRasterReader, HandMadeLayouts) {
    Image image;
    {
        // 24 bits byte-encoded: an escaped 0x80, then a run of four that
        // crosses into the second row. Rows of 2 pixels are 6 bytes, even.
        RasHeader h;
        // The body expands to exactly 12 bytes. 80 00 is a literal 0x80, five plain bytes complete
        // the first row, and 80 03 40 gives four 0x40 (the count is one less than the run). These
        // fill pixel 2 and the first byte of pixel 3, which 05 06 completes.
        h.type = 2;
        const Picture picture =
            Read(Ras(h, {0x80, 0x00, 0x10, 0x20, 0x01, 0x02, 0x03, 0x80, 0x03, 0x40, 0x05, 0x06}), image);
        EXPECT_EQ(picture.pixels[0], (Rgba{0x20, 0x10, 0x80, 255}));  // blue, green, red
        EXPECT_EQ(picture.pixels[1], (Rgba{0x03, 0x02, 0x01, 255}));
        EXPECT_EQ(picture.pixels[2], (Rgba{0x40, 0x40, 0x40, 255}));
        EXPECT_EQ(picture.pixels[3], (Rgba{0x06, 0x05, 0x40, 255}));
    }
    {
        // 32 bits: the pad byte comes first and is dropped; type 3 is red first.
        RasHeader h;
        h.depth = 32;
        h.width = 1;
        h.height = 1;
        Read(Ras(h, {0xAA, 1, 2, 3}), image);
        EXPECT_FALSE(image.AlphaIsValid());
        EXPECT_EQ(testing_support::PictureOf(image).pixels[0], (Rgba{3, 2, 1, 255}));
        h.type = 3;
        EXPECT_EQ(Read(Ras(h, {0xAA, 1, 2, 3}), image).pixels[0], (Rgba{1, 2, 3, 255}));
    }
    {
        // 1 bit with a two-entry map; rows of 3 pixels padded to 16 bits.
        RasHeader h;
        h.depth = 1;
        h.width = 3;
        h.mapType = 1;
        // The map is stored by channel: two reds, two greens, two blues. Entry 0 is therefore (10,
        // 11, 12) and entry 1 is (20, 21, 22).
        h.mapLength = 6;
        // 0xA0 starts with bits 101, so the first row uses entries 1, 0, 1. 0x40 starts with 010,
        // so pixel 4, the middle of the second row, is entry 1.
        const Picture picture = Read(Ras(h, {10, 20, 11, 21, 12, 22, 0xA0, 0x00, 0x40, 0x00}), image);
        EXPECT_EQ(image.BitsPerPixel(), 1);
        EXPECT_EQ(picture.pixels[0], (Rgba{20, 21, 22, 255}));
        EXPECT_EQ(picture.pixels[1], (Rgba{10, 11, 12, 255}));
        EXPECT_EQ(picture.pixels[4], (Rgba{20, 21, 22, 255}));
    }
}

TEST(SunRasterReader, RefusesWhatItCannotFullyDecode) {
    // Exactly the body the default header needs, so a case that changes one header field is
    // refused for that field.
    const std::vector<uint8_t> pixels(12, 0x33);
    auto with = [](auto change) {
        RasHeader h;
        change(h);
        return h;
    };
    struct Bad {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> wrongMagic = Ras(RasHeader{}, pixels);
    wrongMagic[0] = 0x95;
    // Both encoded cases stop short of 12 bytes: one has an escape and count with no value, the
    // other expands to 3 + 4 = 7 bytes.
    const Bad cases[] = {
        {"wrong magic", wrongMagic},
        {"type 4 (TIFF)", Ras(with([](RasHeader& h) { h.type = 4; }), pixels)},
        {"depth 4", Ras(with([](RasHeader& h) { h.depth = 4; }), pixels)},
        {"depth 16", Ras(with([](RasHeader& h) { h.depth = 16; }), pixels)},
        {"map type 3", Ras(with([](RasHeader& h) { h.mapType = 3; }), pixels)},
        {"map length without a map", Ras(with([](RasHeader& h) { h.mapLength = 3; }), pixels)},
        {"map past the end", Ras(with([](RasHeader& h) { h.mapType = 1, h.mapLength = 3000; }), pixels)},
        {"raw one byte short", Ras(RasHeader{}, std::vector<uint8_t>(11, 0x33))},
        {"width 0", Ras(with([](RasHeader& h) { h.width = 0; }), pixels)},
        {"huge, little data", Ras(with([](RasHeader& h) { h.width = 40000, h.height = 40000; }), pixels)},
        {"encoded data ends in a run", Ras(with([](RasHeader& h) { h.type = 2; }), {1, 2, 3, 0x80, 0x02})},
        {"encoded data ends early", Ras(with([](RasHeader& h) { h.type = 2; }), {1, 2, 3, 0x80, 0x03, 9})},
        {"header cut", std::vector<uint8_t>{0x59, 0xA6, 0x6A, 0x95, 0, 0, 0}},
    };
    for (const Bad& bad : cases) {
        Image image;
        EXPECT_FALSE(imaging::sunraster::Read(SourceOf(bad.bytes), image)) << bad.what;
    }
    Image image;
    // The unchanged header and body must be accepted, which shows that the refusals above come
    // from the changes.
    EXPECT_TRUE(imaging::sunraster::Read(SourceOf(Ras(RasHeader{}, pixels)), image));
}

TEST(SunRasterReader, DamagedFilesAreRefusedWithoutFault) {
    for (const char* file : {"mono-raw.ras", "gray8-rle.ras", "pal8.ras", "rgb24-raw.ras"}) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> bytes = testing_support::ReadBytes(Fixture("sunraster", file));
        // Passing the full size means every shortened copy tried must be refused. Copies with one
        // changed byte may be accepted, but then the image must be consistent.
        DamageSweep(bytes, imaging::sunraster::Read, bytes.size());
    }
}

}  // namespace

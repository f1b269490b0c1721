/*
 * Checks the WBMP reader against a stored fixture, a hand-built image and malformed input.
 * SourceOf wraps the raw bytes for Read, which fills an Image and returns whether it succeeded.
 * The hand-built image is then checked by size and pixel, the malformed ones by the return value
 * alone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "imaging/codecs/wbmp.h"
#include "tests/imaging/tga_small_readers_support.h"

namespace {

using namespace small_readers;
using imaging::Image;

TEST(WbmpReader, FixtureDecodesToItsPicture) {
    const std::vector<Case> cases = {
        {"bits.wbmp", 1, false, Expected::kBilevel, true},  // 11 x 3, rows padded to 2 bytes
    };
    CheckCases("wbmp", cases, imaging::wbmp::Read, imaging::IMAGE_FORMAT_WBMP);
}

TEST(WbmpReader, MultiByteSizes) {
    // Width 200 is 0x81 0x48; height 1; 25 bytes of rows; 1 is white.
    std::vector<uint8_t> bytes = {0x00, 0x00, 0x81, 0x48, 0x01};
    bytes.resize(bytes.size() + 25, 0x00);
    // Index 5 is the first row byte, after two header bytes, two width bytes and one height byte.
    // 0x80 sets its top bit alone, the leftmost pixel.
    bytes[5] = 0x80;
    Image image;
    ASSERT_TRUE(imaging::wbmp::Read(SourceOf(bytes), image)) << image.LastError();
    EXPECT_EQ(image.Width(), 200u);
    EXPECT_EQ(image.Height(), 1u);
    const Picture picture = testing_support::PictureOf(image);
    EXPECT_EQ(picture.pixels[0], (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(picture.pixels[1], (Rgba{0, 0, 0, 255}));
}

TEST(WbmpReader, RefusesAnythingButAnExactType0File) {
    struct Bad {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // In the short case width 9 takes 2 bytes a row, so height 2 needs 4 and only 3 follow. The
    // width over 32 bits holds 0x1F and four groups of 0x7F, 5 + 28 = 33 bits.
    const Bad cases[] = {
        {"type 1", {0x01, 0x00, 0x08, 0x01, 0xFF}},
        {"extension headers", {0x00, 0x80, 0x00, 0x08, 0x01, 0xFF}},
        {"fixed header not 0", {0x00, 0x01, 0x08, 0x01, 0xFF}},
        {"one byte short", {0x00, 0x00, 0x09, 0x02, 0xFF, 0xFF, 0xFF}},
        {"one byte too many", {0x00, 0x00, 0x08, 0x01, 0xFF, 0x00}},
        {"width 0", {0x00, 0x00, 0x00, 0x01}},
        {"height 0", {0x00, 0x00, 0x01, 0x00}},
        {"size field never ends", {0x00, 0x00, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01, 0x01, 0x00}},
        {"size over 32 bits", {0x00, 0x00, 0x9F, 0xFF, 0xFF, 0xFF, 0x7F, 0x01}},
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
    };
    for (const Bad& bad : cases) {
        Image image;
        EXPECT_FALSE(imaging::wbmp::Read(SourceOf(bad.bytes), image)) << bad.what;
    }
}

TEST(WbmpReader, DamagedFilesAreRefusedWithoutFault) {
    const std::vector<uint8_t> bytes = testing_support::ReadBytes(Fixture("wbmp", "bits.wbmp"));
    DamageSweep(bytes, imaging::wbmp::Read, bytes.size());
}

}  // namespace

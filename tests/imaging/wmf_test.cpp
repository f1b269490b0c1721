#include "imaging/codecs/wmf.h"

#include <gtest/gtest.h>

#include <utility>

#include "imaging/image_object.h"
#include "support/test_support.h"

using testing_support::Picture;
using testing_support::PictureOf;
using testing_support::ReadBytes;
using testing_support::Rgba;
using testing_support::SourceDirectory;

namespace {

std::vector<uint8_t> Fixture(const std::string& name) {
    return ReadBytes(SourceDirectory() + "/tests/fixtures/wmf/" + name);
}

// A placeable header for `records` (each a full record) with the given box and units per inch.
std::vector<uint8_t> MetafileAt(int16_t left, int16_t top, int16_t right, int16_t bottom, uint16_t unitsPerInch,
                                std::vector<uint8_t> records) {
    std::vector<uint8_t> file;
    auto put16 = [&](uint16_t v) { file.push_back(uint8_t(v)), file.push_back(uint8_t(v >> 8)); };
    auto put32 = [&](uint32_t v) { put16(uint16_t(v)), put16(uint16_t(v >> 16)); };
    put32(0x9AC6CDD7);
    put16(0);
    put16(uint16_t(left)), put16(uint16_t(top)), put16(uint16_t(right)), put16(uint16_t(bottom));
    put16(unitsPerInch);
    put32(0);
    uint16_t checksum = 0;
    for (size_t i = 0; i < 20; i += 2) checksum ^= uint16_t(file[i] | file[i + 1] << 8);
    put16(checksum);
    const std::vector<uint8_t> end = {3, 0, 0, 0, 0, 0};
    records.insert(records.end(), end.begin(), end.end());
    put16(1), put16(9), put16(0x0300), put32(uint32_t(9 + records.size() / 2)), put16(1), put32(8), put16(0);
    file.insert(file.end(), records.begin(), records.end());
    return file;
}

std::vector<uint8_t> Metafile(int16_t right, int16_t bottom, uint16_t unitsPerInch, std::vector<uint8_t> records) {
    return MetafileAt(0, 0, right, bottom, unitsPerInch, std::move(records));
}

void PutWord(std::vector<uint8_t>& bytes, int16_t value) {
    bytes.push_back(uint8_t(value));
    bytes.push_back(uint8_t(uint16_t(value) >> 8));
}

// SetWindowExt, a solid brush of colour (10, 20, 30) selected, Rectangle over the whole window.
std::vector<uint8_t> FilledWindow(int16_t width, int16_t height) {
    std::vector<uint8_t> records = {5, 0, 0, 0, 0x0C, 0x02};
    PutWord(records, height), PutWord(records, width);
    const std::vector<uint8_t> brushAndSelect = {7, 0, 0, 0, 0xFC, 0x02, 0, 0, 10, 20, 30, 0, 0, 0,
                                                 4, 0, 0, 0, 0x2D, 0x01, 0, 0};
    records.insert(records.end(), brushAndSelect.begin(), brushAndSelect.end());
    const std::vector<uint8_t> rectangle = {7, 0, 0, 0, 0x1B, 0x04};
    records.insert(records.end(), rectangle.begin(), rectangle.end());
    PutWord(records, height), PutWord(records, width), PutWord(records, 0), PutWord(records, 0);
    return records;
}

TEST(WmfRead, RendersPlaceableMetafilesAtTheirSize) {
    for (const char* name : {"shapes.wmf", "shapes-twips.wmf"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = Fixture(name);
        imaging::Image image;
        ASSERT_TRUE(imaging::wmf::Read({bytes.data(), bytes.size()}, image)) << image.LastError();
        EXPECT_EQ(image.BitsPerPixel(), 24);
        EXPECT_FALSE(image.AlphaIsValid());
        ASSERT_EQ(image.Width(), 64u);
        ASSERT_EQ(image.Height(), 48u);
        EXPECT_EQ(image.settings.xDotsPerInch, 96);
        const Picture picture = PictureOf(image);
        auto at = [&](uint32_t x, uint32_t y) { return picture.pixels[y * 64 + x]; };
        EXPECT_EQ(at(2, 2), (Rgba{255, 255, 255, 255}));   // background
        EXPECT_EQ(at(16, 16), (Rgba{255, 0, 0, 255}));     // red rectangle
        EXPECT_EQ(at(20, 40), (Rgba{0, 160, 0, 255}));     // green triangle
        EXPECT_EQ(at(48, 32), (Rgba{0, 0, 255, 255}));     // blue ellipse, filled
        EXPECT_EQ(at(37, 21), (Rgba{255, 255, 255, 255})); // inside its box, outside the ellipse
        EXPECT_EQ(at(62, 4), (Rgba{255, 255, 255, 255}));  // top right corner, outside every shape
    }
}

TEST(WmfRead, ScalesAHugeBoundingBoxDown) {
    struct Case {
        int16_t right, bottom;
        uint16_t unitsPerInch;
        uint32_t width, height;
    } cases[] = {
        {200, 100, 96, 200, 100},      // as declared
        {20000, 100, 96, 8192, 41},    // a side beyond the cap: shrunk at its aspect ratio
        {1000, 500, 1440, 67, 33},     // twips: 1000 x 500 units is 66.7 x 33.3 pixels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.right << " x " << c.bottom);
        const std::vector<uint8_t> bytes = Metafile(c.right, c.bottom, c.unitsPerInch, FilledWindow(c.right, c.bottom));
        imaging::Image image;
        ASSERT_TRUE(imaging::wmf::Read({bytes.data(), bytes.size()}, image)) << image.LastError();
        EXPECT_EQ(image.Width(), c.width);
        EXPECT_EQ(image.Height(), c.height);
        const Picture picture = PictureOf(image);
        // the middle: inside the rectangle's black default-pen border
        EXPECT_EQ(picture.pixels[(c.height / 2) * c.width + c.width / 2], (Rgba{10, 20, 30, 255}));
    }
}

// A red rectangle at (50, 20)-(150, 80) of a 200 x 100 frame, all moved by
// (dx, dy), with a red pen; with or without the SetWindowOrg / SetWindowExt
// records that usually repeat the frame.
std::vector<uint8_t> RectangleInFrame(bool windowRecords, int16_t dx = 0, int16_t dy = 0) {
    std::vector<uint8_t> records;
    if (windowRecords) {
        records = {5, 0, 0, 0, 0x0B, 0x02};  // SetWindowOrg
        PutWord(records, dy), PutWord(records, dx);
        const std::vector<uint8_t> extent = {5, 0, 0, 0, 0x0C, 0x02, 100, 0, 200, 0};  // SetWindowExt 200 x 100
        records.insert(records.end(), extent.begin(), extent.end());
    }
    const std::vector<uint8_t> brushPenAndSelect = {
        7, 0, 0, 0, 0xFC, 0x02, 0, 0, 255, 0, 0, 0, 0, 0,  // CreateBrushIndirect: solid red
        4, 0, 0, 0, 0x2D, 0x01, 0, 0,                      // SelectObject 0
        8, 0, 0, 0, 0xFA, 0x02, 0, 0, 1, 0, 0, 0, 255, 0, 0, 0,  // CreatePenIndirect: solid red
        4, 0, 0, 0, 0x2D, 0x01, 1, 0,                      // SelectObject 1
    };
    records.insert(records.end(), brushPenAndSelect.begin(), brushPenAndSelect.end());
    const std::vector<uint8_t> rectangle = {7, 0, 0, 0, 0x1B, 0x04};
    records.insert(records.end(), rectangle.begin(), rectangle.end());
    PutWord(records, int16_t(80 + dy)), PutWord(records, int16_t(150 + dx));
    PutWord(records, int16_t(20 + dy)), PutWord(records, int16_t(50 + dx));
    return records;
}

// The placeable header's box is the picture: what lies outside the drawing
// stays background, and the drawing keeps its place and proportions.
TEST(WmfRead, ThePlaceableBoxIsThePicture) {
    const struct {
        const char* what;
        int16_t left, top, right, bottom;
        uint16_t unitsPerInch;
        bool windowRecords;
    } cases[] = {
        {"window records repeat the box", 0, 0, 200, 100, 96, true},
        {"no window records", 0, 0, 200, 100, 96, false},
        {"box away from the origin, window records repeat it", 1000, 500, 1200, 600, 96, true},
        {"box away from the origin, no window records", 1000, 500, 1200, 600, 96, false},
        // 3000 x 1500 twips is 200 x 100 pixels; the records' window maps onto it.
        {"box in twips, window of its own", 0, 0, 3000, 1500, 1440, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = MetafileAt(c.left, c.top, c.right, c.bottom, c.unitsPerInch,
                                                RectangleInFrame(c.windowRecords, c.left, c.top));
        // The frame's object table holds the brush and the pen.
        bytes[22 + 10] = 2;
        imaging::Image image;
        ASSERT_TRUE(imaging::wmf::Read({bytes.data(), bytes.size()}, image)) << image.LastError();
        ASSERT_EQ(image.Width(), 200u);
        ASSERT_EQ(image.Height(), 100u);
        const Picture picture = PictureOf(image);
        auto at = [&](uint32_t x, uint32_t y) { return picture.pixels[y * 200 + x]; };
        const Rgba white{255, 255, 255, 255}, red{255, 0, 0, 255};
        const struct {
            uint32_t x, y;
            Rgba colour;
        } probes[] = {
            {100, 50, red},  {53, 23, red},   {146, 76, red},   // inside, near its corners
            {5, 5, white},   {194, 94, white},                  // the frame's corners
            {45, 50, white}, {155, 50, white},                  // left and right margins
            {100, 15, white}, {100, 85, white},                 // top and bottom margins
        };
        for (const auto& probe : probes) {
            EXPECT_EQ(at(probe.x, probe.y), probe.colour) << probe.x << ", " << probe.y;
        }
    }
}

// A pen, a line and a rectangle with it across a 64 x 48 frame, one unit a
// pixel. libwmf draws a wide pen by stamping a brush of the pen's size at
// every point, so a size the frame cannot show must not reach it.
std::vector<uint8_t> WidePenPicture(uint16_t style, int16_t width) {
    std::vector<uint8_t> records = {8, 0, 0, 0, 0xFA, 0x02};  // CreatePenIndirect
    PutWord(records, int16_t(style)), PutWord(records, width), PutWord(records, 0);
    const std::vector<uint8_t> rest = {
        0, 0, 0, 0,                                  // its colour: black
        4, 0, 0, 0, 0x2D, 0x01, 0, 0,                // SelectObject 0
        5, 0, 0, 0, 0x14, 0x02, 10, 0, 4, 0,         // MoveTo 4, 10
        5, 0, 0, 0, 0x13, 0x02, 40, 0, 60, 0,        // LineTo 60, 40
        7, 0, 0, 0, 0x1B, 0x04, 40, 0, 50, 0, 8, 0, 8, 0,  // Rectangle 8, 8, 50, 40
    };
    records.insert(records.end(), rest.begin(), rest.end());
    std::vector<uint8_t> bytes = Metafile(64, 48, 96, records);
    bytes[22 + 10] = 1;  // the object table holds the pen
    return bytes;
}

// A font of the given height selected, and "AB" written with it at (10, 20)
// on the opaque background that is the default.
std::vector<uint8_t> TallFontPicture(int16_t height) {
    std::vector<uint8_t> records = {15, 0, 0, 0, 0xFB, 0x02};  // CreateFontIndirect, face "Arial"
    PutWord(records, height);
    for (int16_t word : {0, 0, 0, 400, 0, 0, 0, 0}) PutWord(records, word);
    for (char c : {'A', 'r', 'i', 'a', 'l', '\0'}) records.push_back(uint8_t(c));
    const std::vector<uint8_t> rest = {
        4, 0, 0, 0, 0x2D, 0x01, 0, 0,                    // SelectObject 0
        7, 0, 0, 0, 0x21, 0x05, 2, 0, 'A', 'B', 20, 0, 10, 0,  // TextOut "AB" at 10, 20
    };
    records.insert(records.end(), rest.begin(), rest.end());
    std::vector<uint8_t> bytes = Metafile(64, 48, 96, records);
    bytes[22 + 10] = 1;   // the object table holds the font
    bytes[22 + 12] = 15;  // the largest record: the font's
    return bytes;
}

// Sizes past what the frame can show are bounded before the player sees
// them: the picture comes at once, drawn with what can show.
TEST(WmfRead, SizesBeyondTheFrameAreBounded) {
    enum Ink { kWhite, kInked, kEither };
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        Ink at4x4;
    } cases[] = {
        {"a one-unit pen", WidePenPicture(0, 1), kWhite},
        // Style 9 is none of GDI's, which may take the default pen instead.
        {"a pen 38250 units wide, style 0xA659", WidePenPicture(0xA659, 38250), kEither},
        {"a solid pen 32767 units wide", WidePenPicture(0, 32767), kInked},
        {"a font 32767 units tall", TallFontPicture(32767), kEither},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        imaging::Image image;
        ASSERT_TRUE(imaging::wmf::Read({c.bytes.data(), c.bytes.size()}, image)) << image.LastError();
        ASSERT_EQ(image.Width(), 64u);
        ASSERT_EQ(image.Height(), 48u);
        const Picture picture = PictureOf(image);
        const bool inked = picture.pixels[4 * 64 + 4] != Rgba{255, 255, 255, 255};
        if (c.at4x4 != kEither) {
            EXPECT_EQ(inked, c.at4x4 == kInked);
        }
    }
}

TEST(WmfRead, RefusesWhatItCannotRender) {
    const std::vector<uint8_t> good = Fixture("shapes.wmf");
    ASSERT_FALSE(good.empty());
    std::vector<uint8_t> badChecksum = good;
    badChecksum[20] ^= 1;
    // A metafile without the placeable header: no size of its own.
    const std::vector<uint8_t> bare(good.begin() + 22, good.end());
    // An enhanced metafile: EMR_HEADER with " EMF" at offset 40.
    std::vector<uint8_t> enhanced(88, 0);
    enhanced[0] = 1, enhanced[4] = 88;
    enhanced[40] = ' ', enhanced[41] = 'E', enhanced[42] = 'M', enhanced[43] = 'F';
    const std::string text = "\xD7\xCD\xC6\x9A is where a placeable metafile starts; this is text.\n";
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"bad checksum", badChecksum},
        {"no placeable header", bare},
        {"enhanced metafile", enhanced},
        {"text", std::vector<uint8_t>(text.begin(), text.end())},
        {"no units per inch", Metafile(64, 48, 0, FilledWindow(64, 48))},
        {"empty bounding box", Metafile(0, 48, 96, FilledWindow(64, 48))},
        {"headers only", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        imaging::Image image;
        EXPECT_FALSE(imaging::wmf::Read({c.bytes.data(), c.bytes.size()}, image));
        EXPECT_FALSE(image.IsValid());
        EXPECT_FALSE(image.LastError().empty());
    }
}

// Damage: cuts and changed bytes are refused or rendered, never a fault.
TEST(WmfRead, SurvivesDamagedFiles) {
    const std::vector<uint8_t> original = Fixture("shapes.wmf");
    ASSERT_FALSE(original.empty());
    // Changes start past the headers: the checksum would refuse damage to the placeable header anyway.
    testing_support::ExpectDamagedCopiesHandled(
        original,
        {.cutStep = 3, .rounds = 200, .changes = 3, .keep = 40, .seed = 4242},
        imaging::wmf::Read);
}

TEST(WmfRead, DetectionTakesPlaceableMetafiles) {
    const std::vector<uint8_t> bytes = Fixture("shapes.wmf");
    imaging::Image image;
    ASSERT_TRUE(imaging::DecodeBytes(bytes.data(), bytes.size(), image)) << image.LastError();
    EXPECT_EQ(image.settings.formatCode, imaging::IMAGE_FORMAT_WMF);
}

}  // namespace

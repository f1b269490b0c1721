/*
 * Checks DecreaseBpp, which rewrites an image in place as 1, 4 or 8 bit indices into a palette.
 * Small hand-built rows pin down which entry a pixel gets, how indices are packed, and when a call
 * is refused or leaves the image alone. A random image is compared with reference::Rebuild, and
 * larger ones with the result of a single thread. Because the reduction overwrites its input,
 * expected values, copies and pointers are taken before the call.
 */
#include "imaging/reduction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "imaging/quantizer_reference.h"
#include "support/test_support.h"

namespace {

using imaging::DecreaseBpp;
using imaging::Image;
using imaging::RgbQuad;

// RgbQuad is initialised blue first, so the arguments are swapped here: Rgb(10, 0, 0) becomes {0,
// 0, 10, 0}.
RgbQuad Rgb(uint8_t red, uint8_t green, uint8_t blue, uint8_t reserved = 0) {
    return RgbQuad{blue, green, red, reserved};
}

// A one-row 24-bit image of these pixels, left to right.
void MakeRow(Image& image, const std::vector<RgbQuad>& pixels) {
    // ASSERT_TRUE needs a function returning void, and a failure leaves only this helper; the
    // calling test carries on.
    ASSERT_TRUE(testing_support::MakeRgbImage(image, uint32_t(pixels.size()), 1,
                                              [&](uint32_t x, uint32_t) { return pixels[x]; }));
}

// A 256-entry palette beginning with `entries`, far-off grey after them so
// that only the given entries can be nearest.
std::vector<RgbQuad> PaletteOf(std::vector<RgbQuad> entries, RgbQuad rest = Rgb(128, 128, 128)) {
    // Pads a short list and would also cut a longer one, so the result has exactly 256 entries.
    entries.resize(256, rest);
    return entries;
}

TEST(DecreaseBpp, NearestEntry) {
    struct Case {
        const char* what;
        std::vector<RgbQuad> palette;
        // Passed to DecreaseBpp as the number of leading entries to search.
        uint32_t clrImportant;
        RgbQuad pixel;
        uint8_t expected;
    };
    const RgbQuad far = Rgb(250, 250, 250);
    // In the tie, (5, 0, 5) is 5 off in two channels from both entry 3 and entry 7, so 3 wins. For
    // black against single-channel entries of 30, 29 and 31, the 29 at index 1 is nearest. With a
    // count of 4, the exact black at index 4 is out of reach and 60 grey at index 1 is taken; with
    // 300 it is found.
    const Case cases[] = {
        {"first exact match wins over a later equal entry", {far, Rgb(9, 9, 9), Rgb(10, 10, 10), Rgb(10, 10, 10)}, 256,
         Rgb(10, 10, 10), 2},
        {"equal distances: the lower index", {far, far, far, Rgb(10, 0, 0), far, far, far, Rgb(0, 0, 10)}, 256,
         Rgb(5, 0, 5), 3},
        {"distance over blue, green and red alike", {Rgb(0, 0, 30), Rgb(0, 29, 0), Rgb(31, 0, 0)}, 256, Rgb(0, 0, 0), 1},
        {"the reserved byte plays no part", {Rgb(100, 0, 0, 0), Rgb(100, 0, 0, 255)}, 256, Rgb(100, 0, 0, 255), 0},
        {"only the first biClrImportant entries are searched", {far, Rgb(60, 60, 60), far, far, Rgb(0, 0, 0)}, 4,
         Rgb(0, 0, 0), 1},
        {"an important count above 256 searches everything", {far, Rgb(60, 60, 60), far, far, Rgb(0, 0, 0)}, 300,
         Rgb(0, 0, 0), 4},
        {"a pixel of white with only black near", {Rgb(0, 0, 0), Rgb(1, 1, 1)}, 2, Rgb(255, 255, 255), 1},
    };
    for (const Case& c : cases) {
        Image image;
        MakeRow(image, {c.pixel, c.pixel});
        // The filler is 250 here, not the default 128. White is only 5 per channel from it, so the
        // last case gives index 1 only because its count of 2 keeps the filler out of the search.
        const auto palette = PaletteOf(c.palette, Rgb(250, 250, 250));
        ASSERT_TRUE(DecreaseBpp(image, 8, false, &palette, c.clrImportant)) << c.what;
        EXPECT_EQ(image.StoredRow(0)[0], c.expected) << c.what;
        EXPECT_EQ(image.StoredRow(0)[1], c.expected) << c.what;
        // A count above 256 is stored as 0, while 256 itself is kept: 300 gives 0, 256 gives 256.
        EXPECT_EQ(image.ClrImportant(), c.clrImportant > 256 ? 0u : c.clrImportant) << c.what;
    }
}

TEST(DecreaseBpp, ReducedImageKeepsSizeSettingsAndAlpha) {
    Image image;
    std::mt19937 random(5);
    ASSERT_TRUE(testing_support::MakeRgbImage(image, 13, 7, [&](uint32_t, uint32_t) {
        // Values in braces are evaluated left to right, so the fixed seed gives the same pixels on
        // every compiler.
        return RgbQuad{uint8_t(random()), uint8_t(random()), uint8_t(random()), 0};
    }));
    image.SetResolution(300, 150);
    image.settings.transparencyIndex = 17;
    image.settings.transparentColor = Rgb(1, 2, 3, 4);
    image.settings.formatCode = imaging::IMAGE_FORMAT_PNG;
    ASSERT_TRUE(image.AlphaCreate());
    // 37 is odd, so the 91 products stay distinct modulo 256 and an alpha byte that moved would
    // show.
    for (size_t i = 0; i < 13 * 7; ++i) image.Alpha()[i] = uint8_t(i * 37);
    const std::vector<uint8_t> alpha(image.Alpha(), image.Alpha() + 13 * 7);
    const imaging::ImageSettings settings = image.settings;

    std::vector<RgbQuad> palette(256);
    // Red equals the index, so no two entries are alike. The reserved byte varies too (entry 1 is
    // 1, 254, 7, 0x5B), which lets the palette comparison notice if it is dropped.
    for (int i = 0; i < 256; ++i) palette[i] = Rgb(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), uint8_t(i ^ 0x5A));
    // Has to run before DecreaseBpp, while the image still holds its 24-bit pixels.
    const reference::Reduced expected = reference::Rebuild(image, palette);
    ASSERT_TRUE(DecreaseBpp(image, 8, false, &palette, 256));

    EXPECT_EQ(image.BitsPerPixel(), 8);
    EXPECT_EQ(image.Width(), 13u);
    EXPECT_EQ(image.Height(), 7u);
    // 13 one-byte indices rounded up to a multiple of four.
    EXPECT_EQ(image.RowStride(), 16u);
    EXPECT_EQ(image.PaletteEntries(), 256u);
    EXPECT_EQ(image.ClrImportant(), 256u);
    EXPECT_EQ(reference::PaletteOf(image), palette);  // all four bytes of each entry
    EXPECT_EQ(reference::IndicesOf(image), expected.indices);
    ASSERT_TRUE(image.AlphaIsValid());
    EXPECT_EQ(std::vector<uint8_t>(image.Alpha(), image.Alpha() + 13 * 7), alpha);
    EXPECT_EQ(image.settings.transparencyIndex, settings.transparencyIndex);
    EXPECT_EQ(image.settings.transparentColor, settings.transparentColor);
    EXPECT_EQ(image.settings.formatCode, settings.formatCode);
    EXPECT_EQ(image.settings.xDotsPerInch, 300);
    // 300 dots per inch divided by 0.0254 metres is 11811.02, stored as 11811.
    EXPECT_EQ(imaging::ReadLe32(image.Dib() + imaging::header::biXPelsPerMeter), 11811u);
    EXPECT_EQ(imaging::ReadLe32(image.Dib() + imaging::header::biCompression), 0u);
    for (uint32_t y = 0; y < 7; ++y) {
        for (uint32_t x = 13; x < 16; ++x) EXPECT_EQ(image.StoredRow(y)[x], 0) << "padding";
    }
}

TEST(DecreaseBpp, LowerDepthsPackTheIndices) {
    // Entry i of the palette is the colour of pixel i, so the indices read back
    // in order, however they are packed.
    struct Case {
        uint32_t depth;
        uint32_t entries;
        size_t stride;
    };
    // Strides for 19 pixels, rounded up to four bytes: 19 bits need 3 bytes, so 4; 19 nibbles need
    // 10, so 12; 19 bytes become 20.
    for (const Case& c : {Case{1, 2, 4}, Case{4, 16, 12}, Case{8, 256, 20}}) {
        std::vector<RgbQuad> palette(c.entries);
        std::vector<RgbQuad> pixels;
        for (uint32_t x = 0; x < 19; ++x) {
            const uint32_t index = x % c.entries;
            // Indices stay below 19, so index * 10 + 5 reaches at most 185 and nothing wraps. Each
            // index has its own colour, and a repeated index writes the same colour again.
            palette[index] = Rgb(uint8_t(index * 10 + 5), uint8_t(255 - index * 10), uint8_t(index));
            pixels.push_back(palette[index]);
        }
        Image image;
        MakeRow(image, pixels);
        ASSERT_TRUE(DecreaseBpp(image, c.depth, false, &palette, 256)) << c.depth;
        EXPECT_EQ(image.BitsPerPixel(), int(c.depth));
        EXPECT_EQ(image.PaletteEntries(), c.entries);
        // The 256 asked for is cut to the palette's size, giving 2, 16 and 256.
        EXPECT_EQ(image.ClrImportant(), std::min(c.entries, 256u));
        EXPECT_EQ(image.RowStride(), c.stride);
        for (uint32_t x = 0; x < 19; ++x) {
            const uint8_t* row = image.StoredRow(0);
            // Leftmost pixels sit in the highest bits. At 4 bits an even x is the high nibble; at
            // 1 bit, pixel 10 is bit 5 of byte 1.
            uint32_t index = c.depth == 8   ? row[x]
                             : c.depth == 4 ? (x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 15)
                                            : (row[x / 8] >> (7 - x % 8)) & 1;
            EXPECT_EQ(index, x % c.entries) << c.depth << " bits, pixel " << x;
        }
    }
}

TEST(DecreaseBpp, RefusalsAndUnchangedImages) {
    const auto palette = PaletteOf({Rgb(0, 0, 0), Rgb(255, 255, 255)});
    Image none;
    EXPECT_FALSE(DecreaseBpp(none, 8, false, &palette, 256));

    Image shallow;
    ASSERT_TRUE(shallow.Create(3, 3, 4));
    shallow.ZeroPixels();
    EXPECT_FALSE(DecreaseBpp(shallow, 8, false, &palette, 256));  // fewer bits than asked
    EXPECT_EQ(shallow.BitsPerPixel(), 4);

    Image deep;
    MakeRow(deep, {Rgb(1, 2, 3)});
    EXPECT_FALSE(DecreaseBpp(deep, 24, false, &palette, 256));  // not a reduction
    EXPECT_EQ(deep.BitsPerPixel(), 24);

    // Already at the depth asked: left alone when no important count is asked,
    // or when its own is set and below the one asked; rebuilt otherwise.
    struct Case {
        // The count already stored in the image, and the count passed to DecreaseBpp.
        uint32_t ownImportant, asked;
        bool rebuilt;
    };
    for (const Case& c : {Case{0, 0, false}, Case{100, 256, false}, Case{0, 256, true}, Case{256, 256, true},
                          Case{100, 50, true}}) {
        Image image;
        ASSERT_TRUE(image.Create(4, 1, 8));
        image.ZeroPixels();
        // Index 0 is white here but black in the new palette, so the stored byte alone tells a
        // kept row from a rebuilt one.
        image.Palette()[0] = Rgb(255, 255, 255);
        image.SetClrImportant(c.ownImportant);
        const uint8_t* before = image.Dib();
        ASSERT_TRUE(DecreaseBpp(image, 8, false, &palette, c.asked));
        // A rebuild maps white to entry 1 of the new palette.
        EXPECT_EQ(image.StoredRow(0)[0], c.rebuilt ? 1 : 0) << c.ownImportant << " / " << c.asked;
        if (!c.rebuilt) {
            // The same address shows that the image kept its buffer, not just equal contents.
            EXPECT_EQ(image.Dib(), before);
        }
    }

    // Without a palette of 2^depth entries a standard one stands in.
    Image standard;
    MakeRow(standard, {Rgb(255, 255, 255), Rgb(0, 0, 0)});
    // Sixteen black entries, where 8 bits need 256. If they were used, white could not come back.
    const std::vector<RgbQuad> tooShort(16);
    ASSERT_TRUE(DecreaseBpp(standard, 8, false, &tooShort, 256));
    // Looks the colour up through the index, since the position of white in the standard palette
    // is not fixed by this test.
    EXPECT_EQ(standard.Palette()[standard.StoredRow(0)[0]], Rgb(255, 255, 255));
    EXPECT_EQ(standard.Palette()[standard.StoredRow(0)[1]], Rgb(0, 0, 0));
}

TEST(DecreaseBpp, PaletteSourceRemapsThroughItsColours) {
    Image image;
    ASSERT_TRUE(image.Create(5, 2, 8));
    // Makes each index equal to its red value, so the bytes stored below can be read as reds.
    for (uint32_t i = 0; i < 256; ++i) image.Palette()[i] = Rgb(uint8_t(i), 0, 0);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 5; ++x) image.StoredRow(y)[x] = uint8_t(x * 60 + y);
    // Cyan filler lies far from every red used. Red 60 is 60 from entry 0 but 40 from entry 1, so
    // it maps to 1; 180 is 80 from entry 1 but 20 from entry 2, so it maps to 2.
    const auto palette = PaletteOf({Rgb(0, 0, 0), Rgb(100, 0, 0), Rgb(200, 0, 0)}, Rgb(0, 255, 255));
    ASSERT_TRUE(DecreaseBpp(image, 4, false, &palette, 256));
    // Reds 0, 60, 120, 180, 240 (and one more) map to 0, 1, 1, 2, 2.
    EXPECT_EQ(image.StoredRow(0)[0], 0x01);
    EXPECT_EQ(image.StoredRow(0)[1], 0x12);
    // The fifth pixel fills only the high nibble; the low one lies past the width and is not
    // checked.
    EXPECT_EQ(image.StoredRow(0)[2] >> 4, 2);
}

}  // namespace

namespace {

// Holds the library-wide thread choice for one scope. The destructor passes 0 even when a failed
// ASSERT returns early, so a count chosen here does not leak into later tests.
struct ThreadChoice {
    explicit ThreadChoice(unsigned threads) { imaging::ChooseReductionThreads(threads); }
    ~ThreadChoice() { imaging::ChooseReductionThreads(0); }
};

// The pixels are shared out among threads in bands of rows; however many
// threads there are, every pixel gets the index one thread alone gives it,
// at every depth and from a palette source too.
TEST(DecreaseBpp, EveryThreadCountGivesTheSameIndices) {
    struct Case {
        const char* what;
        int sourceDepth;
        uint32_t depth;
        uint32_t width, height;
    } cases[] = {
        {"24 to 8 bits", 24, 8, 401, 333},
        {"24 to 4 bits", 24, 4, 257, 300},
        {"24 to 1 bit", 24, 1, 300, 250},
        {"8 to 4 bits", 8, 4, 320, 240},
        {"a height that is not a whole number of bands", 24, 8, 700, 97},
    };
    for (const Case& c : cases) {
        std::mt19937 random(c.width);
        Image source;
        ASSERT_TRUE(source.Create(c.width, c.height, c.sourceDepth));
        for (uint32_t i = 0; i < source.PaletteEntries(); ++i) {
            source.Palette()[i] = Rgb(uint8_t(random()), uint8_t(random()), uint8_t(random()));
        }
        for (uint32_t y = 0; y < c.height; ++y) {
            uint8_t* row = source.StoredRow(y);
            // The sum is at most 63 + 191 = 254, so it fits a byte without wrapping. The loop
            // covers the whole stride, padding included.
            for (size_t i = 0; i < source.RowStride(); ++i) row[i] = uint8_t(random() % 64 + (i + y) % 192);
        }
        std::vector<RgbQuad> palette(256);
        for (RgbQuad& entry : palette) entry = Rgb(uint8_t(random()), uint8_t(random()), uint8_t(random()));

        std::vector<uint8_t> alone;
        // One thread must come first: its pass fills `alone`, which the later passes are compared
        // with.
        for (unsigned threads : {1u, 2u, 3u, 8u}) {
            ThreadChoice choice(threads);
            Image image;
            ASSERT_TRUE(image.Create(c.width, c.height, c.sourceDepth));
            // Each pass needs a fresh copy because DecreaseBpp replaces the pixels. Creating with
            // the same size and depth gives the copied block a matching destination.
            std::memcpy(image.Dib(), source.Dib(), source.DibSize());
            ASSERT_TRUE(DecreaseBpp(image, c.depth, false, &palette, 0)) << c.what;
            // Takes whole rows, so padding bytes must agree between thread counts as well.
            const std::vector<uint8_t> pixels(image.Pixels(), image.Pixels() + image.PixelBytes());
            if (threads == 1) alone = pixels;
            else EXPECT_TRUE(pixels == alone) << c.what << ", " << threads << " threads";
        }
    }
}

}  // namespace

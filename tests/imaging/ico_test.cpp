/*
 * Builds icon files byte by byte in memory and checks the ICO reader, the ICO writer and the batch
 * program against them. BuildEntry turns a small description of a picture into one bitmap entry,
 * BuildIcon wraps entries in a directory, and ReadIco hands the result to the reader. In the other
 * direction WriteIco collects the writer's bytes and ParseWrittenIcon splits them into sections
 * for comparison. The reader's expected pixels come from the same callbacks that built the entry,
 * so a change to a callback changes both sides at once. Picture rows are stored bottom-up in the
 * files and in the image memory, while the tests speak of top-down x and y. Later tests bring in
 * icons and decoding by ImageMagick, so that the reader and writer are not measured only against
 * each other.
 */
#include "imaging/codecs/ico.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <zlib.h>

#include "imaging/codecs/bmp.h"
#include "imaging/codecs/gif.h"
#include "imaging/codecs/png.h"
#include "imaging/image_object.h"
#include "support/test_support.h"

using imaging::Image;
using imaging::MemorySink;
using imaging::RgbQuad;
using testing_support::TemporaryFolder;

namespace {

using Bytes = std::vector<uint8_t>;

// Low byte first. The casts drop everything above bit 15, so callers may pass wider values.
void PutU16(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
// Low half first, so 0x11223344 is stored as 44 33 22 11.
void PutU32(Bytes& out, uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

// Bytes in one row, rounded up to a multiple of four: 33 pixels of 8 bits are 264 bits, (264 + 31)
// / 32 = 9 words, 36 bytes. The mask uses the same rule with 1 bit per pixel.
uint32_t Stride(uint32_t width, int bits) {
    return ((width * bits + 31) / 32) * 4;
}

// One BMP-style icon image: header with the doubled height, palette, XOR rows
// and AND rows, both bottom-up. `pixel(x, y)` gives the stored value of the
// top-down pixel (an index, or B,G,R[,A] packed little-endian).
struct IconImage {
    // The cases fill these fields by position, so their order must stay as it is. The height is
    // that of the visible picture; BuildEntry does the doubling.
    uint32_t width = 4, height = 3;
    int bitCount = 4;
    // The default values run from 0 to 15, which fits the default depth of 4 bits.
    std::function<uint32_t(uint32_t, uint32_t)> pixel = [](uint32_t x, uint32_t y) { return (x + y) % 16; };
    // Asked only when withMask is set; true marks a transparent pixel.
    std::function<bool(uint32_t, uint32_t)> masked = [](uint32_t, uint32_t) { return false; };
    // When false, the entry ends after the XOR rows although its header still states the doubled
    // height.
    bool withMask = true;
    // 0 stands for a full palette of 2^bitCount entries; it only has an effect on the palette up
    // to 8 bits.
    uint32_t clrUsed = 0;
};

// The first two channels wrap at 256, but 255 - i differs for every index from 0 to 255, so no two
// entries share a colour and a wrong index shows up as a wrong colour.
RgbQuad PaletteColour(uint32_t i) {
    return RgbQuad{uint8_t(i * 3), uint8_t(100 + i), uint8_t(255 - i), 0};
}

Bytes BuildEntry(const IconImage& icon) {
    Bytes out;
    PutU32(out, 40);
    PutU32(out, icon.width);
    // The stated height counts the XOR rows and the AND rows together: a picture of 3 rows says 6.
    PutU32(out, icon.height * 2);
    PutU16(out, 1);
    PutU16(out, uint32_t(icon.bitCount));
    // Compression, at byte 16 of the header. The image size and both resolutions that follow are 0
    // too, so a reader must work out the row sizes from width and depth.
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, icon.clrUsed);
    PutU32(out, 0);
    if (icon.bitCount <= 8) {
        // With clrUsed 20 an 8-bit entry carries 20 colours (80 bytes) and the pixel rows start
        // right after them; with 0 it carries 256.
        const uint32_t entries = icon.clrUsed ? icon.clrUsed : 1u << icon.bitCount;
        for (uint32_t i = 0; i < entries; ++i) {
            const RgbQuad c = PaletteColour(i);
            out.insert(out.end(), {c.blue, c.green, c.red, 0});
        }
    }
    const uint32_t stride = Stride(icon.width, icon.bitCount);
    for (uint32_t stored = 0; stored < icon.height; ++stored) {
        // The first row stored is the bottom one: for height 3, stored rows 0, 1, 2 hold y = 2, 1,
        // 0.
        const uint32_t y = icon.height - 1 - stored;
        // Starting from zeros lets the packing below OR bits in, and leaves the padding bytes 0.
        Bytes row(stride, 0);
        for (uint32_t x = 0; x < icon.width; ++x) {
            const uint32_t v = icon.pixel(x, y);
            switch (icon.bitCount) {
                // The leftmost pixel takes the highest bit: x = 9 goes to byte 1, bit 6.
                case 1: row[x / 8] |= uint8_t((v & 1) << (7 - x % 8)); break;
                // An even x takes the high half of the byte, an odd x the low half.
                case 4: row[x / 2] |= uint8_t((v & 15) << (x % 2 ? 0 : 4)); break;
                case 8: row[x] = uint8_t(v); break;
                default:
                    // For 24 and 32 bits the lowest byte of the value comes first, so 0x80030201
                    // is stored as B = 1, G = 2, R = 3, A = 0x80.
                    for (int b = 0; b < icon.bitCount / 8; ++b) row[x * (icon.bitCount / 8) + b] = uint8_t(v >> (8 * b));
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    if (icon.withMask) {
        const uint32_t maskStride = Stride(icon.width, 1);
        for (uint32_t stored = 0; stored < icon.height; ++stored) {
            const uint32_t y = icon.height - 1 - stored;
            Bytes row(maskStride, 0);
            for (uint32_t x = 0; x < icon.width; ++x) {
                // Same bit order as 1-bit pixels; a set bit means the pixel is transparent.
                if (icon.masked(x, y)) row[x / 8] |= uint8_t(0x80 >> (x % 8));
            }
            out.insert(out.end(), row.begin(), row.end());
        }
    }
    return out;
}

// An icon file around the given image data blocks, in directory order.
Bytes BuildIcon(const std::vector<Bytes>& images, const std::vector<std::pair<uint32_t, uint32_t>>& sizes = {}) {
    // The directory is written first, so every offset has to be known before any image data is
    // appended.
    Bytes out;
    PutU16(out, 0);
    PutU16(out, 1);
    PutU16(out, uint32_t(images.size()));
    // The data starts after the 6-byte header and one 16-byte entry per image: at 22 for one
    // image, at 38 for two.
    uint32_t offset = uint32_t(6 + 16 * images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        // Images without a given size get 0 x 0 in the directory. Most tests rely on this and
        // still expect the true size, which then can only come from the image's own header.
        const auto [w, h] = i < sizes.size() ? sizes[i] : std::pair<uint32_t, uint32_t>{0, 0};
        out.insert(out.end(), {uint8_t(w), uint8_t(h), 0, 0});
        PutU16(out, 1);
        // The directory says 32 bits whatever the entry holds, so the depths the tests expect must
        // come from the image's own header as well.
        PutU16(out, 32);
        PutU32(out, uint32_t(images[i].size()));
        PutU32(out, offset);
        // The blocks follow each other without gaps, in the same order as the directory entries.
        offset += uint32_t(images[i].size());
    }
    for (const Bytes& image : images) out.insert(out.end(), image.begin(), image.end());
    return out;
}

bool ReadIco(const Bytes& bytes, Image& image) {
    return imaging::ico::Read({bytes.data(), bytes.size()}, image);
}

// Undoes the packing of 1, 4 and 8-bit rows, highest bits first. It has a meaning only for palette
// images; any other depth would give a raw byte of the row.
uint8_t IndexAt(const Image& image, uint32_t x, uint32_t y) {
    const uint8_t* row = image.TopDownRow(y);
    switch (image.BitsPerPixel()) {
        case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
        case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
        default: return row[x];
    }
}

// The alpha layer holds one byte per pixel, bottom-up and without row padding. In a 6 x 4 image
// the pixel (1, 0) is at (4 - 1 - 0) * 6 + 1 = 19.
uint8_t AlphaAt(const Image& image, uint32_t x, uint32_t y) {
    return image.Alpha()[size_t(image.Height() - 1 - y) * image.Width() + x];
}

// ---- Reader ---------------------------------------------------------------------------------

TEST(IcoReader, BitmapEntries) {
    // Odd widths such as 9, 7, 33 and 5 make the rows need padding. A 32-bit entry is expected as
    // 24-bit pixels plus an alpha layer, and a palette or 24-bit entry gets such a layer only if
    // its mask marks a pixel.
    struct Case {
        const char* what;
        IconImage icon;
        int expectedDepth;
        bool expectAlpha;
    } cases[] = {
        {"1 bit, opaque mask", {9, 5, 1, [](uint32_t x, uint32_t y) { return (x ^ y) & 1; }}, 1, false},
        {"4 bits with an AND mask", {7, 6, 4, [](uint32_t x, uint32_t y) { return (x * 3 + y) % 16; },
                                     [](uint32_t x, uint32_t y) { return x == y || x == 6; }}, 4, true},
        {"8 bits, 20-entry palette", {33, 2, 8, [](uint32_t x, uint32_t) { return x % 20; },
                                      [](uint32_t, uint32_t) { return false; }, true, 20}, 8, false},
        {"24 bits with an AND mask", {5, 5, 24, [](uint32_t x, uint32_t y) { return x * 0x010203u + y * 0x300000u; },
                                      [](uint32_t x, uint32_t) { return x == 0; }}, 24, true},
        {"32 bits with alpha", {6, 4, 32, [](uint32_t x, uint32_t y) { return x * 0x00010203u | (x * 40 + y) << 24; }}, 24, true},
        {"32 bits with alpha, mask left out", {6, 4, 32, [](uint32_t x, uint32_t y) { return x * 0x00010203u | (x * 40 + y) << 24; },
                                               [](uint32_t, uint32_t) { return false; }, false}, 24, true},
        {"32 bits with alpha and an AND mask", {6, 4, 32, [](uint32_t x, uint32_t y) { return x * 0x00010203u | 0x80000000u | y; },
                                                [](uint32_t x, uint32_t y) { return x + y == 3; }}, 24, true},
        {"32 bits, every alpha byte 0", {3, 3, 32, [](uint32_t x, uint32_t y) { return x * 0x010101u + y; },
                                         [](uint32_t x, uint32_t) { return x == 1; }}, 24, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        ASSERT_TRUE(ReadIco(BuildIcon({BuildEntry(c.icon)}), image)) << image.LastError();
        ASSERT_EQ(image.Width(), c.icon.width);
        ASSERT_EQ(image.Height(), c.icon.height);
        EXPECT_EQ(image.BitsPerPixel(), c.expectedDepth);
        EXPECT_EQ(image.settings.formatCode, imaging::IMAGE_FORMAT_ICO);
        EXPECT_EQ(image.AlphaIsValid(), c.expectAlpha);
        if (c.icon.bitCount <= 8) {
            const uint32_t entries = c.icon.clrUsed ? c.icon.clrUsed : 1u << c.icon.bitCount;
            // Palette entries of the image beyond those in the file must be zero: with 20 colours
            // in the file, entry 20 and up compare equal to an empty RgbQuad.
            for (uint32_t i = 0; i < image.PaletteEntries(); ++i) {
                ASSERT_EQ(image.Palette()[i], i < entries ? PaletteColour(i) : RgbQuad{}) << i;
            }
        }
        // Found by the case's text, so renaming that case means changing the string here too.
        const bool alphaBytesAllZero = std::string(c.what) == "32 bits, every alpha byte 0";
        for (uint32_t y = 0; y < c.icon.height; ++y) {
            for (uint32_t x = 0; x < c.icon.width; ++x) {
                const uint32_t v = c.icon.pixel(x, y);
                if (c.expectedDepth <= 8) {
                    ASSERT_EQ(IndexAt(image, x, y), v) << x << "," << y;
                } else {
                    // 24-bit rows hold three bytes per pixel in the order B, G, R, which is the
                    // low 24 bits of the value the case gave.
                    const uint8_t* bgr = image.TopDownRow(y) + 3 * x;
                    ASSERT_EQ(bgr[0] | bgr[1] << 8 | bgr[2] << 16, int(v & 0xFFFFFF)) << x << "," << y;
                }
                if (!c.expectAlpha) continue;
                const bool maskedOut = c.icon.withMask && c.icon.masked(x, y);
                // Three steps, each overriding the one before: opaque, then the pixel's own alpha
                // byte for 32-bit entries, then 0 where the mask is set. In the case with 0x80
                // alpha and a mask on x + y == 3, pixel (0, 0) expects 128 and pixel (1, 2)
                // expects 0. If all alpha bytes are 0 they are taken as unused, and the mask alone
                // decides.
                uint8_t expected = 255;
                if (c.icon.bitCount == 32 && !alphaBytesAllZero) expected = uint8_t(v >> 24);
                if (maskedOut) expected = 0;
                ASSERT_EQ(AlphaAt(image, x, y), expected) << x << "," << y;
            }
        }
    }
}

// The first directory entry is taken, not the best one. The smaller image has more bits and the
// larger one fewer, and both orders are tried, so choosing by size or by depth would fail one of
// the two rounds.
TEST(IcoReader, FirstImageOfSeveral) {
    const IconImage small{16, 16, 8, [](uint32_t x, uint32_t) { return x; }};
    const IconImage large{32, 32, 4, [](uint32_t, uint32_t y) { return y % 16; }};
    for (bool smallFirst : {true, false}) {
        SCOPED_TRACE(smallFirst ? "16 x 16 first" : "32 x 32 first");
        const Bytes bytes = smallFirst ? BuildIcon({BuildEntry(small), BuildEntry(large)}, {{16, 16}, {32, 32}})
                                       : BuildIcon({BuildEntry(large), BuildEntry(small)}, {{32, 32}, {16, 16}});
        Image image;
        ASSERT_TRUE(ReadIco(bytes, image)) << image.LastError();
        EXPECT_EQ(image.Width(), smallFirst ? 16u : 32u);
        EXPECT_EQ(image.BitsPerPixel(), smallFirst ? 8 : 4);
    }
}

TEST(IcoReader, Refusals) {
    // Offsets used below: the file header is at 0 to 5 and the only directory entry at 6 to 21,
    // with its size at 14 and its offset at 18; the image header starts at 22. The entry is 40 +
    // 64 + 12 + 12 = 128 bytes, so the file has 150. The cut case removes the 12 mask bytes and 7
    // of the 12 XOR bytes, then corrects the stated size to 109, so that only the missing rows can
    // be the reason for refusal.
    const Bytes good = BuildIcon({BuildEntry(IconImage{})});
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
    } cases[] = {
        {"reserved not 0", [](Bytes& b) { b[0] = 1; }},
        {"type 2 (cursor)", [](Bytes& b) { b[2] = 2; }},
        {"count 0", [](Bytes& b) { b[4] = 0; }},
        {"directory longer than the file", [](Bytes& b) { b[4] = 200; }},
        {"offset beyond the file", [](Bytes& b) { b[18] = 0xFF, b[19] = 0xFF; }},
        {"offset inside the directory", [](Bytes& b) { b[18] = 6; }},
        {"size beyond the file", [](Bytes& b) { b[14] = uint8_t(b.size()); b[15] = 1; }},
        {"size 0", [](Bytes& b) { b[14] = b[15] = b[16] = b[17] = 0; }},
        {"image header size 12", [](Bytes& b) { b[22] = 12; }},
        {"bit count 16", [](Bytes& b) { b[22 + 14] = 16; }},
        {"bit count 2", [](Bytes& b) { b[22 + 14] = 2; }},
        {"compressed", [](Bytes& b) { b[22 + 16] = 1; }},
        {"height 1 (less than one row)", [](Bytes& b) { b[22 + 8] = 1; }},
        {"width 0", [](Bytes& b) { b[22 + 4] = 0; }},
        {"XOR rows cut short", [](Bytes& b) { b.erase(b.end() - (3 * 4 + 7), b.end()); b[14] = uint8_t(b.size() - 22); }},
        {"empty file", [](Bytes& b) { b.clear(); }},
        {"header only", [](Bytes& b) { b.resize(6); }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that one change never adds to another.
        Bytes bytes = good;
        c.change(bytes);
        Image image;
        EXPECT_FALSE(ReadIco(bytes, image)) << c.what;
        // A refused read must not leave a half-built picture behind.
        EXPECT_FALSE(image.IsValid()) << c.what;
    }
    Image image;
    // The unchanged icon reads, which shows that each refusal above came from its single change.
    EXPECT_TRUE(ReadIco(good, image));
}

TEST(IcoReader, OtherFormatsAreNotIcons) {
    Image gifImage;
    ASSERT_TRUE(gifImage.Create(3, 3, 8));
    gifImage.ZeroPixels();
    MemorySink gif, bmp;
    ASSERT_TRUE(imaging::gif::Write(gifImage, gif));
    ASSERT_TRUE(imaging::bmp::Write(gifImage, bmp));
    // Only the signature and the start of the first chunk: a bare PNG is no icon, although a PNG
    // inside an icon entry is.
    const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // A cursor has the same layout as an icon and differs in the type, 2 instead of 1.
    const Bytes cursor = {0, 0, 2, 0, 1, 0};
    for (const Bytes& bytes : {gif.bytes, bmp.bytes, png, cursor}) {
        Image image;
        EXPECT_FALSE(ReadIco(bytes, image));
    }
}

// Every prefix of an icon: refused or read whole, never out of bounds.
TEST(IcoReader, CutAtEveryLength) {
    // The directory promises 40 + 80 + 16 = 136 bytes from offset 22, so the whole file has 158
    // and every shorter length, 0 included, falls short of what it states.
    const Bytes whole = BuildIcon({BuildEntry(IconImage{5, 4, 32, [](uint32_t x, uint32_t y) { return x * 77 + y * 0x01000000u; }})});
    for (size_t length = 0; length < whole.size(); ++length) {
        Bytes cut(whole.begin(), whole.begin() + length);
        Image image;
        EXPECT_FALSE(ReadIco(cut, image)) << length;
    }
}

std::string Fixture(const std::string& name) {
    return testing_support::SourceDirectory() + "/tests/fixtures/ico/" + name;
}

// Icons written by another program: 32-bit BGRA images, the first of two taken.
TEST(IcoReader, ImageMagickIcon) {
    Image image;
    ASSERT_TRUE(ReadIco(testing_support::ReadBytes(Fixture("multi-16-32.ico")), image)) << image.LastError();
    testing_support::Picture reference;
    ASSERT_TRUE(testing_support::ReadPam(Fixture("multi-16-32.pam"), reference));
    const testing_support::Picture picture = testing_support::PictureOf(image);
    ASSERT_EQ(picture.width, 16u);
    ASSERT_EQ(picture.height, 16u);
    EXPECT_EQ(image.BitsPerPixel(), 24);
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        ASSERT_EQ(picture.pixels[i].alpha, reference.pixels[i].alpha) << i;
        // Colour is compared only where something is visible; under alpha 0 two programs may well
        // store different colours.
        if (reference.pixels[i].alpha) {
            ASSERT_EQ(picture.pixels[i], reference.pixels[i]) << i;
        }
    }
}

TEST(IcoReader, ImageMagickPngIcon) {
    Image image;
    // A 256 x 256 entry stored as PNG depends on the PNG reader, so a refusal skips the test and
    // shows the reader's text.
    if (!ReadIco(testing_support::ReadBytes(Fixture("png256.ico")), image)) {
        GTEST_SKIP() << "the PNG reader refuses: " << image.LastError();
    }
    ASSERT_EQ(image.Width(), 256u);
    ASSERT_EQ(image.Height(), 256u);
    ASSERT_TRUE(image.AlphaIsValid());
    EXPECT_EQ(AlphaAt(image, 10, 5), 0);
    EXPECT_EQ(AlphaAt(image, 10, 200), 255);
}

// A PNG of 2 x 2 RGBA pixels, made with zlib alone.
Bytes TinyRgbaPng() {
    // Writes one chunk: the length, big-endian, counts the data alone, while the CRC covers the
    // type and the data. That is why the two are first joined in `body`.
    auto chunk = [](Bytes& out, const char* type, const Bytes& data) {
        const uint32_t length = uint32_t(data.size());
        out.insert(out.end(), {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)});
        Bytes body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        const uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
        out.insert(out.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
    };
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // 2 x 2 pixels, 8 bits per channel, colour type 6 (RGBA), no interlacing.
    chunk(png, "IHDR", {0, 0, 0, 2, 0, 0, 0, 2, 8, 6, 0, 0, 0});
    // Each row starts with its filter byte, 0 for none, followed by two RGBA pixels: 2 * (1 + 8) =
    // 18 bytes.
    const Bytes raw = {0, 255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 0, 255, 0, 10, 20, 30, 40};
    // `size` goes in as the room available, the worst case for this input, and compress sets it to
    // the length really used; the buffer is then cut to that.
    uLongf size = compressBound(uLong(raw.size()));
    Bytes compressed(size);
    compress(compressed.data(), &size, raw.data(), uLong(raw.size()));
    compressed.resize(size);
    chunk(png, "IDAT", compressed);
    chunk(png, "IEND", {});
    return png;
}

TEST(IcoReader, PngEntryGoesThroughThePngReader) {
    const Bytes png = TinyRgbaPng();
    Image plain;
    // The same PNG read on its own is both the condition for running this test and the source of
    // the expected pixels.
    if (!imaging::png::Read({png.data(), png.size()}, plain)) GTEST_SKIP() << "the PNG reader refuses a plain PNG";
    const Bytes bytes = BuildIcon({png, BuildEntry(IconImage{})}, {{2, 2}, {4, 3}});
    Image image;
    ASSERT_TRUE(ReadIco(bytes, image)) << image.LastError();
    // The picture comes from a PNG entry, but the format recorded is that of the file around it.
    EXPECT_EQ(image.settings.formatCode, imaging::IMAGE_FORMAT_ICO);
    const testing_support::Picture expected = testing_support::PictureOf(plain);
    const testing_support::Picture actual = testing_support::PictureOf(image);
    ASSERT_EQ(actual.width, 2u);
    ASSERT_EQ(actual.height, 2u);
    EXPECT_EQ(actual.pixels, expected.pixels);
    EXPECT_EQ(actual.pixels[0], (testing_support::Rgba{255, 0, 0, 255}));
    EXPECT_EQ(actual.pixels[1], (testing_support::Rgba{0, 255, 0, 128}));
    // A damaged PNG entry is refused, not read as a bitmap.
    Bytes damaged = bytes;
    // The PNG starts at 6 + 32 = 38, and its byte 20 is the top byte of the height in IHDR. The
    // signature stays whole, so the entry is still recognised as PNG, but the height becomes
    // 0xFF000002 and the CRC no longer fits.
    damaged[6 + 32 + 20] ^= 0xFF;
    Image refused;
    EXPECT_FALSE(ReadIco(damaged, refused));
}

// ---- Writer ---------------------------------------------------------------------------------

struct ParsedIcon {
    // The numbers stand in the order of the file. The pixel and mask rows are kept as stored,
    // bottom-up and with their padding.
    uint16_t reserved, type, count;
    uint8_t width, height, colourCount, entryReserved;
    uint16_t planes, bitCount;
    uint32_t bytesInRes, imageOffset;
    Bytes infoHeader;
    Bytes palette, pixels, mask;
    size_t totalSize;
};

// Width and height come from the caller, not from the bytes, so a wrong size in the file shows up
// as a mismatch instead of steering the parsing.
ParsedIcon ParseWrittenIcon(const Bytes& bytes, uint32_t width, uint32_t height) {
    ParsedIcon icon{};
    imaging::ByteReader reader({bytes.data(), bytes.size()});
    icon.reserved = reader.U16Le();
    icon.type = reader.U16Le();
    icon.count = reader.U16Le();
    icon.width = reader.U8();
    icon.height = reader.U8();
    icon.colourCount = reader.U8();
    icon.entryReserved = reader.U8();
    icon.planes = reader.U16Le();
    icon.bitCount = reader.U16Le();
    icon.bytesInRes = reader.U32Le();
    icon.imageOffset = reader.U32Le();
    icon.infoHeader.resize(40);
    reader.Bytes(icon.infoHeader.data(), 40);
    // The writer is expected to store a full palette, 2^bitCount entries, with none above 8 bits.
    const uint32_t paletteEntries = icon.bitCount <= 8 ? 1u << icon.bitCount : 0;
    icon.palette.resize(4 * paletteEntries);
    if (!icon.palette.empty()) reader.Bytes(icon.palette.data(), icon.palette.size());
    icon.pixels.resize(size_t(Stride(width, icon.bitCount)) * height);
    reader.Bytes(icon.pixels.data(), icon.pixels.size());
    icon.mask.resize(size_t(Stride(width, 1)) * height);
    reader.Bytes(icon.mask.data(), icon.mask.size());
    EXPECT_TRUE(reader.ok());
    // Nothing may follow the mask: together with ok() this shows that the sections fill the file
    // exactly.
    EXPECT_EQ(reader.remaining(), 0u);
    icon.totalSize = bytes.size();
    return icon;
}

// Takes top-down coordinates; y = 0 is the last row of the mask as stored.
bool MaskBitAt(const ParsedIcon& icon, uint32_t width, uint32_t height, uint32_t x, uint32_t y) {
    const uint8_t* row = icon.mask.data() + size_t(Stride(width, 1)) * (height - 1 - y);
    return (row[x / 8] >> (7 - x % 8)) & 1;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failed
// write the test goes on with whatever the sink holds.
Bytes WriteIco(Image& image) {
    MemorySink sink;
    EXPECT_TRUE(imaging::ico::Write(image, sink)) << image.LastError();
    return sink.bytes;
}


TEST(IcoWriter, BytesFieldByField) {
    struct Case {
        const char* what;
        std::function<void(Image&)> make;
        // The depth expected in the file, which is not always the image's: 24 bits with an alpha
        // layer are written as 32.
        uint16_t bitCount;
        // 2 and 16 for 1 and 4 bits. 256 does not fit in the byte, so 8 bits gives 0, as do the
        // depths without a palette.
        uint8_t colourCount;
        // Which top-down pixels the AND mask must mark transparent.
        std::function<bool(const Image&, uint32_t, uint32_t)> transparent;
    } cases[] = {
        {"1 bit, no transparency", [](Image& i) {
             ASSERT_TRUE(i.Create(17, 3, 1));
             i.ZeroPixels();
             i.Palette()[1] = RgbQuad{255, 255, 255, 0};
             for (uint32_t x = 0; x < 17; x += 3) testing_support::SetPixelIndex(i, x, 1, 1);
         }, 1, 2, [](const Image&, uint32_t, uint32_t) { return false; }},
        {"4 bits, transparency index (and a twin colour)", [](Image& i) {
             ASSERT_TRUE(i.Create(5, 4, 4));
             for (uint32_t e = 0; e < 16; ++e) i.Palette()[e] = RgbQuad{uint8_t(e), uint8_t(e), uint8_t(e), 0};
             // Entry 9 gets the colour of entry 3, the transparent one. The mask must mark both,
             // so the match goes by colour and not by index.
             i.Palette()[9] = i.Palette()[3];
             for (uint32_t y = 0; y < 4; ++y) for (uint32_t x = 0; x < 5; ++x) testing_support::SetPixelIndex(i, x, y, uint8_t((x + y * 5) % 16));
             i.settings.transparencyIndex = 3;
         }, 4, 16, [](const Image& i, uint32_t x, uint32_t y) { const uint8_t v = IndexAt(i, x, y); return v == 3 || v == 9; }},
        {"8 bits, palette alpha", [](Image& i) {
             ASSERT_TRUE(i.Create(40, 2, 8));
             // Here the fourth byte of an entry is its alpha: 0 for every third index, which is
             // what the expected mask looks for.
             for (uint32_t e = 0; e < 256; ++e) i.Palette()[e] = RgbQuad{uint8_t(e), 0, 0, uint8_t(e % 3 ? 255 : 0)};
             for (uint32_t y = 0; y < 2; ++y) for (uint32_t x = 0; x < 40; ++x) testing_support::SetPixelIndex(i, x, y, uint8_t(x + y));
             i.settings.paletteHasAlpha = true;
         }, 8, 0, [](const Image& i, uint32_t x, uint32_t y) { return IndexAt(i, x, y) % 3 == 0; }},
        {"8 bits, reserved bytes 0 without palette alpha", [](Image& i) {
             // Without paletteHasAlpha, a fourth byte of 0 means nothing and the mask must stay
             // clear.
             ASSERT_TRUE(i.Create(3, 3, 8));
             i.ZeroPixels();
         }, 8, 0, [](const Image&, uint32_t, uint32_t) { return false; }},
        {"24 bits, transparent colour", [](Image& i) {
             testing_support::MakeRgbImage(i, 33, 2, [](uint32_t x, uint32_t) { return RgbQuad{uint8_t(x % 4), 7, 9, 0}; });
             // In a 24-bit image the mask follows transparentColor. The first channel runs 0, 1,
             // 2, 3, so just the columns with x % 4 == 2 match.
             i.settings.transparencyIndex = 0;
             i.settings.transparentColor = RgbQuad{2, 7, 9, 0};
         }, 24, 0, [](const Image&, uint32_t x, uint32_t) { return x % 4 == 2; }},
        {"24 bits with an alpha layer", [](Image& i) {
             testing_support::MakeRgbImage(i, 7, 5, [](uint32_t x, uint32_t y) { return RgbQuad{uint8_t(x), uint8_t(y), 200, 0}; });
             ASSERT_TRUE(i.AlphaCreate());
             // p * 7 is at most 238 and not 0 for the other pixels, so alpha is 0 exactly at the
             // multiples of 5 and the partly transparent pixels must stay unmarked in the mask.
             for (uint32_t p = 0; p < 35; ++p) i.Alpha()[p] = uint8_t(p % 5 == 0 ? 0 : p * 7);
         }, 32, 0, [](const Image& i, uint32_t x, uint32_t y) { return AlphaAt(i, x, y) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        c.make(image);
        const uint32_t width = image.Width(), height = image.Height();
        const ParsedIcon icon = ParseWrittenIcon(WriteIco(image), width, height);
        EXPECT_EQ(icon.reserved, 0);
        EXPECT_EQ(icon.type, 1);
        EXPECT_EQ(icon.count, 1);
        EXPECT_EQ(icon.width, width);
        EXPECT_EQ(icon.height, height);
        EXPECT_EQ(icon.colourCount, c.colourCount);
        EXPECT_EQ(icon.entryReserved, 0);
        // The directory entry states 0 planes, unlike the image header, which states 1.
        EXPECT_EQ(icon.planes, 0);
        EXPECT_EQ(icon.bitCount, c.bitCount);
        EXPECT_EQ(icon.imageOffset, 22u);
        EXPECT_EQ(icon.bytesInRes, icon.totalSize - 22);
        // For the 17 x 3 image of 1 bit: 40 + 8 + 12 + 12 = 72 bytes, in a file of 94.
        EXPECT_EQ(icon.bytesInRes, 40 + 4 * image.PaletteEntries() + icon.pixels.size() + icon.mask.size());
        const uint8_t* h = icon.infoHeader.data();
        EXPECT_EQ(imaging::ReadLe32(h), 40u);
        EXPECT_EQ(imaging::ReadLe32(h + 4), width);
        EXPECT_EQ(imaging::ReadLe32(h + 8), 2 * height);
        EXPECT_EQ(imaging::ReadLe16(h + 12), 1);
        EXPECT_EQ(imaging::ReadLe16(h + 14), c.bitCount);
        EXPECT_EQ(imaging::ReadLe32(h + 16), 0u);
        // The image size counts the XOR rows alone, without the mask, though the height above
        // counts both.
        EXPECT_EQ(imaging::ReadLe32(h + 20), icon.pixels.size());
        // The two resolutions and the two colour counts, at 24, 28, 32 and 36.
        for (int field = 24; field < 40; field += 4) EXPECT_EQ(imaging::ReadLe32(h + field), 0u) << "field at " << field;
        if (!icon.palette.empty()) {
            // All four bytes of each entry are compared, so palette alpha has to reach the file
            // too.
            EXPECT_EQ(0, std::memcmp(icon.palette.data(), image.Palette(), icon.palette.size()));
        }
        if (c.bitCount == 32) {
            for (uint32_t y = 0; y < height; ++y) {
                for (uint32_t x = 0; x < width; ++x) {
                    // 32-bit rows need no padding, so a row is exactly 4 * width bytes. Colour and
                    // alpha lie apart in the image and are woven together in the file.
                    const uint8_t* out = icon.pixels.data() + size_t(width) * 4 * (height - 1 - y) + 4 * x;
                    const uint8_t* in = image.TopDownRow(y) + 3 * x;
                    ASSERT_EQ((Bytes{out[0], out[1], out[2], out[3]}), (Bytes{in[0], in[1], in[2], AlphaAt(image, x, y)}));
                }
            }
        } else {
            // Other depths are copied as they stand: the image's rows have the same bottom-up
            // order and the same padding as the file's.
            EXPECT_EQ(0, std::memcmp(icon.pixels.data(), image.Pixels(), icon.pixels.size()));
        }
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                ASSERT_EQ(MaskBitAt(icon, width, height, x, y), c.transparent(image, x, y)) << x << "," << y;
            }
        }
        // Padding bits of each mask row stay 0.
        const uint32_t maskStride = Stride(width, 1);
        for (uint32_t row = 0; row < height; ++row) {
            // For width 17 a mask row has 32 bits, and bits 17 to 31 are checked.
            for (uint32_t bit = width; bit < maskStride * 8; ++bit) {
                ASSERT_EQ((icon.mask[row * maskStride + bit / 8] >> (7 - bit % 8)) & 1, 0);
            }
        }
    }
}

TEST(IcoWriter, SizeLimitAndRefusals) {
    struct Case {
        uint32_t width, height;
        bool written;
    } cases[] = {{1, 1, true}, {255, 255, true}, {256, 255, false}, {255, 256, false}, {256, 256, false}, {1000, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        Image image;
        ASSERT_TRUE(image.Create(c.width, c.height, 24));
        image.ZeroPixels();
        MemorySink sink;
        EXPECT_EQ(imaging::ico::Write(image, sink), c.written);
        if (!c.written) {
            EXPECT_EQ(image.LastError(), "不能保存图像做为ICON格式");
        }
    }
    Image empty;
    // An image that was never created has no pixels to write and is refused as well.
    MemorySink sink;
    EXPECT_FALSE(imaging::ico::Write(empty, sink));
}

TEST(IcoWriter, WriteFailureIsReported) {
    Image image;
    ASSERT_TRUE(image.Create(32, 32, 8));
    image.ZeroPixels();
    // The whole file would be 22 + 40 + 1024 + 1024 + 128 = 2238 bytes. The limits fall at the
    // very start, in the image header, in the palette and in the pixel rows, so a failure has to
    // be noticed in each of these sections.
    for (size_t limit : {size_t(0), size_t(30), size_t(1000), size_t(1500)}) {
        MemorySink sink;
        sink.limit = limit;
        EXPECT_FALSE(imaging::ico::Write(image, sink)) << limit;
    }
}

TEST(IcoRoundTrip, WrittenIconsReadBack) {
    // 32 stands for a 24-bit image with an alpha layer, which goes through a 32-bit entry and must
    // come back as 24 bits plus alpha.
    for (int depth : {1, 4, 8, 24, 32}) {
        SCOPED_TRACE(depth);
        Image image;
        if (depth <= 8) {
            ASSERT_TRUE(image.Create(19, 11, depth));
            for (uint32_t e = 0; e < image.PaletteEntries(); ++e) image.Palette()[e] = PaletteColour(e);
            image.ZeroPixels();
            for (uint32_t y = 0; y < 11; ++y) for (uint32_t x = 0; x < 19; ++x) testing_support::SetPixelIndex(image, x, y, uint8_t(x * y));
        } else {
            testing_support::MakeRgbImage(image, 19, 11, [](uint32_t x, uint32_t y) { return RgbQuad{uint8_t(x), uint8_t(y), uint8_t(x * y), 0}; });
            if (depth == 32) {
                ASSERT_TRUE(image.AlphaCreate());
                // 209 pixels take the alpha values 0 to 208, each once, so a shifted or flipped
                // layer cannot pass.
                for (uint32_t p = 0; p < 19 * 11; ++p) image.Alpha()[p] = uint8_t(p);
            }
        }
        Image back;
        ASSERT_TRUE(ReadIco(WriteIco(image), back)) << back.LastError();
        EXPECT_EQ(back.BitsPerPixel(), image.BitsPerPixel());
        // An image without alpha must come back without it, although every written icon carries a
        // mask.
        EXPECT_EQ(back.AlphaIsValid(), image.AlphaIsValid());
        EXPECT_EQ(testing_support::PictureOf(back).pixels, testing_support::PictureOf(image).pixels);
    }
}

TEST(IcoWriter, ImageMagickReadsTheSamePixels) {
    SKIP_ON_WINDOWS("ImageMagick is a Linux tool here");
    // Looks for the tool first, so that a machine without it skips the test instead of failing.
    if (std::system("convert -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick convert is not installed";
    TemporaryFolder folder;
    Image image;
    testing_support::MakeRgbImage(image, 48, 30, [](uint32_t x, uint32_t y) { return RgbQuad{uint8_t(x * 5), uint8_t(y * 8), 90, 0}; });
    ASSERT_TRUE(image.AlphaCreate());
    for (uint32_t p = 0; p < 48 * 30; ++p) image.Alpha()[p] = uint8_t(p % 7 == 0 ? 0 : 255);
    const std::string path = folder.File("x.ico");
    testing_support::WriteBytes(path, WriteIco(image));
    FILE* pipe = popen(("convert " + testing_support::ShellQuote(path) + " -depth 8 rgba:-").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // One byte more than the 5760 expected: output that is too long then gives a different count
    // instead of being cut unnoticed.
    Bytes rgba(48 * 30 * 4 + 1);
    const size_t got = fread(rgba.data(), 1, rgba.size(), pipe);
    pclose(pipe);
    ASSERT_EQ(got, size_t(48 * 30 * 4));
    const testing_support::Picture picture = testing_support::PictureOf(image);
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        const testing_support::Rgba& p = picture.pixels[i];
        ASSERT_EQ(rgba[4 * i + 3], p.alpha) << i;
        // The colour of a fully transparent pixel may be changed by the other program, so only its
        // alpha is held to.
        if (p.alpha) {
            ASSERT_EQ((Bytes{rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]}), (Bytes{p.red, p.green, p.blue})) << i;
        }
    }
}

// ---- The batch run --------------------------------------------------------------------------

TEST(IcoCli, SmallImagesConvertAndLargeOnesFail) {
    SKIP_ON_WINDOWS("the driver runs from a POSIX shell here; the Windows driver is checked by tools/windows-test");
    // Sources and results lie in separate folders, so the results found later can only have come
    // from the run.
    TemporaryFolder folder, out;
    std::vector<std::string> sources;
    const std::string shared = testing_support::SharedDirectory();
    if (!shared.empty() && std::filesystem::is_directory(shared + "/corpus/small")) {
        for (const auto& entry : std::filesystem::directory_iterator(shared + "/corpus/small")) {
            // Only sources this build can read: the JPEG and PNG readers may not be here yet.
            imaging::ImageObject object;
            // Every source kept here must convert, so the corpus pictures that can be read have to
            // stay within 255 pixels on each side. The order in which the folder is listed does
            // not matter, since `sources` records it.
            if (object.DecodeFromFile(entry.path().string(), 0)) sources.push_back(entry.path().string());
        }
    }
    Image edge;
    // The largest size that still fits an icon, so there is at least one good source even without
    // the corpus.
    testing_support::MakeRgbImage(edge, 255, 255, [](uint32_t x, uint32_t y) { return RgbQuad{uint8_t(x), uint8_t(y), 0, 0}; });
    MemorySink edgeBmp;
    ASSERT_TRUE(imaging::bmp::Write(edge, edgeBmp));
    testing_support::WriteBytes(folder.File("edge255.bmp"), edgeBmp.bytes);
    sources.push_back(folder.File("edge255.bmp"));

    Image large;
    // One pixel too large on each side. It is kept out of `sources` and passed last, so its result
    // is the last line.
    testing_support::MakeRgbImage(large, 256, 256, [](uint32_t x, uint32_t y) { return RgbQuad{uint8_t(x), uint8_t(y), 0, 0}; });
    MemorySink largeBmp;
    ASSERT_TRUE(imaging::bmp::Write(large, largeBmp));
    testing_support::WriteBytes(folder.File("large256.bmp"), largeBmp.bytes);

    std::string arguments = "--target ICO --out " + testing_support::ShellQuote(out.path());
    for (const std::string& source : sources) arguments += " " + testing_support::ShellQuote(source);
    arguments += " " + testing_support::ShellQuote(folder.File("large256.bmp"));
    std::string output;
    testing_support::RunCli(arguments, output);
    std::istringstream lines(output);
    std::string line;
    std::vector<std::string> results;
    while (std::getline(lines, line)) results.push_back(line.substr(0, line.find('\t')));
    // One line per source, in the order of the arguments; the text before the first tab is the
    // outcome. The counts must match before results are paired with sources by index.
    ASSERT_EQ(results.size(), sources.size() + 1) << output;
    for (size_t i = 0; i < sources.size(); ++i) {
        EXPECT_EQ(results[i], "成功") << sources[i];
        // The result carries the source's name with the extension replaced, so it is looked up by
        // the stem and read back to show that it is a whole icon.
        const std::string stem = std::filesystem::path(sources[i]).stem().string();
        Image written;
        EXPECT_TRUE(ReadIco(testing_support::ReadBytes(out.File(stem + ".ico")), written)) << stem;
    }
    EXPECT_EQ(results.back(), "失败");
    // A failed conversion must leave no file under the target name.
    EXPECT_FALSE(testing_support::Exists(out.File("large256.ico")));
}

}  // namespace

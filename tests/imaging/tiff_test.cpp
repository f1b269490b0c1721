/*
 * Runs the TIFF reader on whole files and compares the decoded picture, depth, alpha flag and
 * resolution with a reference. References come from PNM files, from ImageMagick, from a sibling
 * TIFF of another depth or orientation, or from formulas that also produce the stored samples. The
 * first helpers load files and turn both sides into `Picture` values, so that one pixel comparison
 * serves them. Further tests build small TIFFs in memory or damage fixtures, and expect either a
 * refusal that leaves the image invalid or a decode without a fault. Tests that need the shared
 * conformance folder or ImageMagick are skipped where these are absent, while the fixtures lie in
 * the source tree and have to be there.
 */
#include "imaging/codecs/tiff.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "imaging/image_object.h"
#include "support/test_support.h"

using testing_support::HaveImageMagick;
using testing_support::MagickPicture;
using testing_support::Picture;
using testing_support::PictureOf;
using testing_support::ReadBytes;
using testing_support::Rgba;
using testing_support::SharedDirectory;
using testing_support::SourceDirectory;

namespace {

// Calls the TIFF reader directly, past format detection, so the format code is set by hand first.
// The pointer handed over belongs to a local vector that is freed on return. On failure the caller
// finds the reason in `image.LastError()`.
bool ReadFile(const std::string& path, imaging::Image& image) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    image.settings.formatCode = imaging::IMAGE_FORMAT_TIF;
    return imaging::tiff::Read({bytes.data(), bytes.size()}, image);
}

// A binary PBM, PGM or PPM (8 or 16 bits) as RGBA.
bool ReadPnm(const std::string& path, Picture& picture) {
    // False means that the pixel data ends early. A header without its numbers does not get that
    // far: `token` returns an empty string and `std::stoul` throws.
    const std::vector<uint8_t> bytes = ReadBytes(path);
    size_t at = 0;
    // Returns the next header word, passing over whitespace and over '#' comments up to the end of
    // their line. At the end of the data it returns what it has, possibly nothing.
    auto token = [&]() {
        std::string text;
        while (at < bytes.size()) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') ++at;
            } else if (isspace(bytes[at])) {
                // The whitespace that ends a word is left unread, which the single `++at` after
                // the header relies on.
                if (!text.empty()) break;
                ++at;
            } else {
                text += char(bytes[at++]);
            }
        }
        return text;
    };
    const std::string magic = token();
    picture.width = std::stoul(token());
    picture.height = std::stoul(token());
    // A PBM header has no maximum, so asking for a fourth word there would swallow pixel bytes.
    const unsigned maximum = magic == "P4" ? 1 : std::stoul(token());
    // Exactly one whitespace byte separates header and pixels. Skipping more would eat pixels
    // whose value happens to be that of a space or a newline.
    ++at;
    const size_t count = size_t(picture.width) * picture.height;
    picture.pixels.resize(count);
    const unsigned channels = magic == "P6" ? 3 : 1;
    const unsigned sampleBytes = maximum > 255 ? 2 : 1;
    for (size_t i = 0; i < count; ++i) {
        uint8_t c[3] = {};
        if (magic == "P4") {
            // PBM rows are padded to whole bytes: 37 pixels take (37 + 7) / 8 = 5 bytes, so each
            // row starts at its own byte offset and not at a running bit count.
            const size_t rowBytes = (picture.width + 7) / 8;
            const size_t x = i % picture.width, y = i / picture.width;
            const size_t byte = at + y * rowBytes + x / 8;
            if (byte >= bytes.size()) return false;
            // The leftmost pixel is the highest bit, and a set bit is black in PBM, hence 0 for 1
            // and 255 for 0.
            c[0] = c[1] = c[2] = ((bytes[byte] >> (7 - x % 8)) & 1) ? 0 : 255;
        } else {
            for (unsigned k = 0; k < channels; ++k) {
                // Samples are interleaved. With 3 channels of 2 bytes, channel 1 of pixel 2 starts
                // (2 * 3 + 1) * 2 = 14 bytes into the pixel data.
                const size_t offset = at + (i * channels + k) * sampleBytes;
                if (offset + sampleBytes > bytes.size()) return false;
                // Samples of two bytes are stored high byte first, whatever the machine: 0x12 0x34
                // is 0x1234.
                const unsigned value = sampleBytes == 2 ? bytes[offset] << 8 | bytes[offset + 1] : bytes[offset];
                // Scales to 0..255 and rounds to the nearest level by adding half the divisor.
                // With a maximum of 65535, 32768 gives (8355840 + 32767) / 65535 = 128. The
                // largest product, 65535 * 255, fits 32 bits.
                c[k] = uint8_t((value * 255 + maximum / 2) / maximum);
            }
            if (channels == 1) c[1] = c[2] = c[0];
        }
        picture.pixels[i] = Rgba{c[0], c[1], c[2], 255};
    }
    return true;
}

// The largest difference of any channel between two pictures of the same size.
int LargestDifference(const Picture& a, const Picture& b) {
    // The loop runs over the pixels of `a` and indexes `b` alike, so `b` must hold at least as
    // many. Two empty pictures give 0.
    int largest = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const Rgba& p = a.pixels[i];
        const Rgba& q = b.pixels[i];
        largest = std::max({largest, std::abs(p.red - q.red), std::abs(p.green - q.green),
                            std::abs(p.blue - q.blue), std::abs(p.alpha - q.alpha)});
    }
    return largest;
}

// Colours of fully transparent pixels carry no meaning; compare them as black.
Picture Flattened(Picture picture) {
    // Works on its own copy, so the caller's picture keeps its colours. Pixels with even the
    // slightest opacity stay as they are and are compared in full.
    for (Rgba& p : picture.pixels) {
        if (p.alpha == 0) p = Rgba{0, 0, 0, 0};
    }
    return picture;
}

// `depth` is what the decoded image must report and not the depth of the file: rgb-3c-16b.tiff is
// expected at 24 bits per pixel.
struct ReferenceCase {
    const char* tiff;
    const char* reference;  // same-named PNM beside it
    int depth;
};

// No tolerance here, not even for the 16-bit picture: its samples must be reduced with the same
// result as the rounding to nearest in ReadPnm.
TEST(TiffRead, MatchesThePnmReferencesOfLibtiffsTestImages) {
    if (SharedDirectory().empty()) GTEST_SKIP() << "no shared conformance material";
    const std::string folder = SharedDirectory() + "/conformance/libtiff-test-images/";
    const ReferenceCase cases[] = {
        {"minisblack-1c-8b.tiff", "minisblack-1c-8b.pgm", 8},
        {"miniswhite-1c-1b.tiff", "miniswhite-1c-1b.pbm", 1},
        {"rgb-3c-8b.tiff", "rgb-3c-8b.ppm", 24},
        {"rgb-3c-16b.tiff", "rgb-3c-16b.ppm", 24},
    };
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(c.tiff);
        imaging::Image image;
        ASSERT_TRUE(ReadFile(folder + c.tiff, image)) << image.LastError();
        EXPECT_EQ(image.BitsPerPixel(), c.depth);
        Picture expected;
        ASSERT_TRUE(ReadPnm(folder + c.reference, expected));
        const Picture got = PictureOf(image);
        // The sizes are asserted, not just expected, because LargestDifference would otherwise
        // index past the end of a smaller reference.
        ASSERT_EQ(got.width, expected.width);
        ASSERT_EQ(got.height, expected.height);
        EXPECT_EQ(LargestDifference(got, expected), 0);
    }
}

// One file that both the reader and ImageMagick decode. The tolerance holds for each channel of
// each pixel and is not an average over the picture.
struct OracleCase {
    const char* path;  // below the conformance folder, or the fixtures folder with "fixtures:"
    int depth;
    bool alpha;
    int tolerance;  // 1 for 16-bit to 8-bit rounding; more where two colour conversions meet
};

// Turns a table entry into a full path. `rfind(prefix, 0) == 0` tests for a leading "fixtures:",
// and 9 is the length of that prefix, so "fixtures:cmyk-tiled.tif" becomes
// tests/fixtures/tiff/cmyk-tiled.tif below the source directory.
std::string CasePath(const std::string& path) {
    if (path.rfind("fixtures:", 0) == 0) return SourceDirectory() + "/tests/fixtures/tiff/" + path.substr(9);
    return SharedDirectory() + "/conformance/" + path;
}

// Does not skip when the shared folder is absent: its entries are then passed over one by one and
// the fixtures are still compared.
TEST(TiffRead, DecodesLikeImageMagick) {
    if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
    // The expected depths show how layouts are widened or reduced: 2-bit grey and palette go to 4
    // bits, grey of 6, 12 or 16 bits to 8, a 16-bit palette to 24, and RGB of every depth listed
    // to 24.
    const OracleCase cases[] = {
        // libtiff's test images
        {"libtiff-test-images/minisblack-1c-16b.tiff", 8, false, 1},
        {"libtiff-test-images/palette-1c-1b.tiff", 1, false, 0},
        {"libtiff-test-images/palette-1c-4b.tiff", 4, false, 1},  // ImageMagick truncates 16-bit colour maps
        {"libtiff-test-images/palette-1c-8b.tiff", 8, false, 1},
        {"libtiff-test-images/deflate-last-strip-extra-data.tiff", 8, false, 0},
        {"libtiff-test-images/quad-lzw-compat.tiff", 24, false, 0},
        {"libtiff-test-images/testfax4.tiff", 1, false, 0},
        {"libtiff-test-images/test_two_ifds.tif", 8, false, 0},
        // the libtiff picture set: fax, PackBits, tiles, LZW, planar
        {"libtiff-pics/fax2d.tif", 1, false, 0},
        {"libtiff-pics/g3test.tif", 1, false, 0},
        {"libtiff-pics/cramps.tif", 8, false, 0},
        {"libtiff-pics/cramps-tile.tif", 8, false, 0},
        {"libtiff-pics/quad-lzw.tif", 24, false, 0},
        {"libtiff-pics/quad-tile.tif", 24, false, 0},
        {"libtiff-pics/jello.tif", 8, false, 1},
        {"libtiff-pics/strike.tif", 24, true, 1},
        {"libtiff-pics/oxford.tif", 24, false, 0},
        {"libtiff-pics/ladoga.tif", 8, false, 1},
        // every bit depth of grey, palette and RGB
        {"libtiff-pics/depth/flower-minisblack-02.tif", 4, false, 0},
        {"libtiff-pics/depth/flower-minisblack-04.tif", 4, false, 0},
        {"libtiff-pics/depth/flower-minisblack-06.tif", 8, false, 1},
        {"libtiff-pics/depth/flower-minisblack-12.tif", 8, false, 1},
        {"libtiff-pics/depth/flower-minisblack-16.tif", 8, false, 1},
        {"libtiff-pics/depth/flower-palette-02.tif", 4, false, 1},
        {"libtiff-pics/depth/flower-palette-08.tif", 8, false, 1},
        {"libtiff-pics/depth/flower-palette-16.tif", 24, false, 1},
        {"libtiff-pics/depth/flower-rgb-contig-02.tif", 24, false, 1},
        {"libtiff-pics/depth/flower-rgb-contig-10.tif", 24, false, 1},
        {"libtiff-pics/depth/flower-rgb-contig-16.tif", 24, false, 1},
        {"libtiff-pics/depth/flower-rgb-planar-04.tif", 24, false, 1},
        {"libtiff-pics/depth/flower-rgb-planar-14.tif", 24, false, 1},
        // CMYK, YCbCr and JPEG through the RGBA interface
        {"libtiff-pics/depth/flower-separated-contig-08.tif", 24, false, 1},
        {"libtiff-pics/depth/flower-separated-planar-16.tif", 24, false, 2},  // rounded twice
        {"libtiff-pics/depth/flower-separated-contig-16.tif", 24, false, 2},
        {"libtiff-pics/quad-jpeg.tif", 24, false, 3},
        // made for this reader (see tests/fixtures/tiff/README.md)
        {"fixtures:grey4-tiled.tif", 4, false, 0},
        {"fixtures:grey8-miniswhite.tif", 8, false, 0},
        {"fixtures:rgba-unassociated-planar.tif", 24, true, 0},
        {"fixtures:rgba16-associated-zip.tif", 24, true, 1},
        {"fixtures:palette2-lzw.tif", 4, false, 0},
        {"fixtures:cmyk-tiled.tif", 24, false, 1},
        {"fixtures:bigtiff-rgb.tif", 24, false, 0},
        {"fixtures:rgb-bigendian-predictor.tif", 24, false, 0},
        {"fixtures:bilevel-jbig.tif", 1, false, 0},  // JBIG decodes whole strips only
    };
    for (const OracleCase& c : cases) {
        const std::string path = CasePath(c.path);
        SCOPED_TRACE(c.path);
        if (!testing_support::Exists(path)) {
            // A missing shared file is passed over quietly, but a missing fixture means an
            // incomplete source tree and counts as a failure.
            if (std::string(c.path).rfind("fixtures:", 0) == 0) ADD_FAILURE() << "fixture missing";
            continue;
        }
        imaging::Image image;
        ASSERT_TRUE(ReadFile(path, image)) << image.LastError();
        EXPECT_EQ(image.BitsPerPixel(), c.depth);
        EXPECT_EQ(image.AlphaIsValid(), c.alpha);
        Picture expected;
        ASSERT_TRUE(MagickPicture(path, expected));
        const Picture got = PictureOf(image);
        ASSERT_EQ(got.width, expected.width);
        ASSERT_EQ(got.height, expected.height);
        // Both sides are flattened, since the two decoders may leave different colours under
        // pixels that cannot be seen.
        EXPECT_LE(LargestDifference(Flattened(got), Flattened(expected)), c.tolerance);
    }
}

// ImageMagick drops the alpha plane of this one, so its own bytes are the reference:
// grey and associated alpha in separate PackBits planes.
TEST(TiffRead, GreyWithAssociatedAlphaInSeparatePlanes) {
    if (SharedDirectory().empty()) GTEST_SKIP() << "no shared conformance material";
    imaging::Image image;
    ASSERT_TRUE(ReadFile(SharedDirectory() + "/conformance/libtiff-test-images/minisblack-2c-8b-alpha.tiff", image))
        << image.LastError();
    EXPECT_EQ(image.BitsPerPixel(), 8);
    ASSERT_TRUE(image.AlphaIsValid());
    const Picture got = PictureOf(image);
    // With 64 pixels to a row, the indices 0 and 13 below are columns 0 and 13 of the top row.
    ASSERT_EQ(got.width, 64u);
    // A pixel with alpha 0 has no colour to recover from the multiplied value, so plain
    // transparent black is expected.
    EXPECT_EQ(got.pixels[0], (Rgba{0, 0, 0, 0}));
    // grey 0x21 stored multiplied by alpha 0x34: 33 * 255 / 52 is 162
    EXPECT_EQ(got.pixels[13], (Rgba{162, 162, 162, 0x34}));
}

// ImageMagick misreads 24 and 32-bit samples; the same flower at 16 bits is the reference.
TEST(TiffRead, DeepSamplesAgreeWithTheSixteenBitFile) {
    if (SharedDirectory().empty()) GTEST_SKIP() << "no shared conformance material";
    const std::string folder = SharedDirectory() + "/conformance/libtiff-pics/depth/";
    const char* kinds[] = {"minisblack", "rgb-contig", "rgb-planar"};
    for (const char* kind : kinds) {
        imaging::Image reference;
        ASSERT_TRUE(ReadFile(folder + "flower-" + kind + "-16.tif", reference)) << reference.LastError();
        for (const char* bits : {"24", "32"}) {
            const std::string name = std::string("flower-") + kind + "-" + bits + ".tif";
            SCOPED_TRACE(name);
            imaging::Image image;
            ASSERT_TRUE(ReadFile(folder + name, image)) << image.LastError();
            EXPECT_EQ(image.BitsPerPixel(), reference.BitsPerPixel());
            // One level of difference is allowed, because a value near a rounding border can fall
            // on the other side once it is cut to 16 bits.
            EXPECT_LE(LargestDifference(PictureOf(image), PictureOf(reference)), 1);
        }
    }
}

// Comparing pixels would not notice a colour table that holds the right greys in some other order,
// so the image itself is asked whether it counts as greyscale.
TEST(TiffRead, GreyPagesGetTheGreyRamp) {
    const std::string path = CasePath("fixtures:grey8-miniswhite.tif");
    imaging::Image image;
    ASSERT_TRUE(ReadFile(path, image)) << image.LastError();
    EXPECT_TRUE(image.IsGrayScale());
}

// The expected values are dots per inch whatever unit the file uses: 100 per centimetre is 100 *
// 2.54 = 254, and 50 is 127.
struct ResolutionCase {
    const char* fixture;
    int dpiX, dpiY;
};

TEST(TiffRead, TakesTheResolution) {
    const ResolutionCase cases[] = {
        {"grey8-miniswhite.tif", 300, 150},          // inches
        {"rgba-unassociated-planar.tif", 254, 127},  // 100 x 50 per centimetre
        {"palette2-lzw.tif", 96, 96},                // no resolution: the default stays
    };
    for (const ResolutionCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        imaging::Image image;
        ASSERT_TRUE(ReadFile(CasePath(std::string("fixtures:") + c.fixture), image)) << image.LastError();
        EXPECT_EQ(image.settings.xDotsPerInch, c.dpiX);
        EXPECT_EQ(image.settings.yDotsPerInch, c.dpiY);
        // The resolution is kept twice, in the settings and in the DIB header in dots per metre,
        // and the two must agree. 300 dots per inch is about 11811 per metre.
        EXPECT_EQ(imaging::ReadLe32(image.Dib() + imaging::header::biXPelsPerMeter),
                  uint32_t(imaging::DotsPerInchToPelsPerMeter(c.dpiX)));
    }
}

// The same picture saved with its rows the other way up must decode to identical pixels.
// AllEightOrientationsStandUpright covers the remaining orientations with generated files.
TEST(TiffRead, BottomLeftOrientationIsTurnedUpright) {
    imaging::Image upright, flipped;
    ASSERT_TRUE(ReadFile(CasePath("fixtures:grey8-miniswhite.tif"), upright));
    ASSERT_TRUE(ReadFile(CasePath("fixtures:grey8-miniswhite-botleft.tif"), flipped)) << flipped.LastError();
    const Picture a = PictureOf(upright), b = PictureOf(flipped);
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    EXPECT_EQ(LargestDifference(a, b), 0);
}

// A one-strip uncompressed TIFF of `samples` (8-bit samples, or 1-bit rows
// packed to bytes), little-endian, with the Orientation tag given.
std::vector<uint8_t> StripTiff(uint32_t width, uint32_t height, uint16_t samplesPerPixel, uint16_t bits,
                               uint16_t photometric, uint16_t orientation, const std::vector<uint8_t>& samples) {
    // One directory entry before it is written. An empty `shorts` is what marks the entry as a
    // LONG, so an entry of SHORT values needs at least one of them.
    struct Entry {
        uint16_t tag;
        std::vector<uint16_t> shorts;  // SHORT values, or one LONG in `value`
        uint32_t value = 0;
    };
    // Directory entries have to stand in ascending tag order. The two optional tags, 338 and 530,
    // are above all of these, so appending them keeps the order. The 0 given for 273 is a
    // placeholder, replaced by the strip offset on writing.
    std::vector<Entry> entries = {
        {256, {}, width}, {257, {}, height}, {258, std::vector<uint16_t>(samplesPerPixel, bits)}, {259, {1}},
        {262, {photometric}}, {273, {}, 0}, {274, {orientation}}, {277, {samplesPerPixel}}, {278, {}, height},
        {279, {}, uint32_t(samples.size())}};
    if (samplesPerPixel == 2) entries.push_back({338, {2}});  // ExtraSamples: unassociated alpha
    if (photometric == 6) entries.push_back({530, {1, 1}});   // YCbCrSubSampling: none
    std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint16_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    // The low half goes first, as the "II" mark demands: 0x12345678 is written 78 56 34 12.
    auto put32 = [&](uint32_t v) { put16(uint16_t(v)), put16(uint16_t(v >> 16)); };
    // 8 bytes of header, 2 for the entry count, 12 for each entry and 4 for the offset of the next
    // directory. Ten entries end at 8 + 2 + 120 + 4 = 134.
    const uint32_t directoryEnd = uint32_t(8 + 2 + 12 * entries.size() + 4);
    uint32_t extra = directoryEnd;  // SHORT arrays too long for the entry
    // A first pass adds up the arrays that do not fit, because the strip offset must be known
    // before the entries are written. For RGB, three SHORTs add 6 bytes and the strip starts at
    // 140.
    for (const Entry& entry : entries) {
        if (entry.shorts.size() > 2) extra += uint32_t(2 * entry.shorts.size());
    }
    const uint32_t stripOffset = extra;
    // From here on `extra` is the offset of the next array to be placed. It must advance by the
    // same rule as in the pass above, and the arrays must later be written in the same order, or
    // the offsets point to the wrong bytes.
    extra = directoryEnd;
    put16(uint16_t(entries.size()));
    for (const Entry& entry : entries) {
        put16(entry.tag);
        if (entry.shorts.empty()) {
            // Type 4 is LONG, and its single value stands in the entry itself.
            put16(4), put32(1), put32(entry.tag == 273 ? stripOffset : entry.value);
            continue;
        }
        // Type 3 is SHORT. Up to two of them fit the four value bytes; a longer array is replaced
        // there by its offset.
        put16(3), put32(uint32_t(entry.shorts.size()));
        if (entry.shorts.size() > 2) {
            put32(extra);
            extra += uint32_t(2 * entry.shorts.size());
        } else {
            // The second half is filled with 0 when there is one value, so that the entry keeps
            // its 12 bytes.
            put16(entry.shorts[0]), put16(entry.shorts.size() > 1 ? entry.shorts[1] : 0);
        }
    }
    // An offset of 0 says that no further directory follows.
    put32(0);
    for (const Entry& entry : entries) {
        if (entry.shorts.size() > 2) {
            for (uint16_t v : entry.shorts) put16(v);
        }
    }
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

// All eight orientations, by the tag's definition: upright pixel (u, v) shows
// stored pixel (x, y). 37 x 23 so that a transposed picture cannot pass for a
// mirrored one; 5 to 8 stand 23 x 37. Each layout that decodes rows its own
// way: true colour, grey, bilevel (packed bits), grey with alpha, and YCbCr
// (neutral chroma), which goes through libtiff's RGBA interface.
TEST(TiffRead, AllEightOrientationsStandUpright) {
    // Width and height of the stored rows, which stay the same for all orientations.
    constexpr uint32_t W = 37, H = 23;
    // Maps an upright position back to the stored one. For orientation 6 the upright picture is 23
    // wide and 37 high, so u stays below H and v below W: upright (0, 0) shows stored (0, 22), the
    // bottom-left pixel.
    const auto stored = [&](int orientation, uint32_t u, uint32_t v) -> std::pair<uint32_t, uint32_t> {
        switch (orientation) {
            case 2: return {W - 1 - u, v};
            case 3: return {W - 1 - u, H - 1 - v};
            case 4: return {u, H - 1 - v};
            case 5: return {v, u};
            case 6: return {v, H - 1 - u};
            case 7: return {W - 1 - v, H - 1 - u};
            case 8: return {W - 1 - v, u};
            default: return {u, v};
        }
    };
    // The patterns depend on the stored position, so a misplaced pixel shows up as a wrong value.
    // Red, green and blue stay within a byte: at most 216, 242 and 232.
    const auto red = [](uint32_t x, uint32_t) { return uint8_t(x * 6); };
    const auto green = [](uint32_t, uint32_t y) { return uint8_t(y * 11); };
    const auto blue = [](uint32_t x, uint32_t y) { return uint8_t((x + y) * 4); };
    // Wraps past 255, as in the last corner where 36 * 7 + 22 * 3 = 318 becomes 62. That does no
    // harm, since samples and expected values both come from this function.
    const auto grey = [](uint32_t x, uint32_t y) { return uint8_t(x * 7 + y * 3); };
    const auto bit = [](uint32_t x, uint32_t y) { return (x * 3 + y * 5) % 7 < 3; };
    // Runs from 255 down to 255 - 36 - 88 = 131, so no pixel is fully transparent and the grey
    // below stays meaningful throughout.
    const auto opacity = [](uint32_t x, uint32_t y) { return uint8_t(255 - x - 4 * y); };

    enum Kind { kRgb, kGrey, kBilevel, kGreyAlpha, kYcc };
    for (const Kind kind : {kRgb, kGrey, kBilevel, kGreyAlpha, kYcc}) {
        std::vector<uint8_t> samples;
        for (uint32_t y = 0; y < H; ++y) {
            for (uint32_t x = 0; x < W; ++x) {
                if (kind == kRgb) samples.insert(samples.end(), {red(x, y), green(x, y), blue(x, y)});
                if (kind == kGrey) samples.push_back(grey(x, y));
                if (kind == kGreyAlpha) samples.insert(samples.end(), {grey(x, y), opacity(x, y)});
                if (kind == kYcc) samples.insert(samples.end(), {grey(x, y), 128, 128});
                if (kind == kBilevel) {
                    // Each row starts a fresh byte because x is 0 there. 37 pixels take 5 bytes,
                    // and the last 3 bits of the fifth stay 0.
                    if (x % 8 == 0) samples.push_back(0);
                    if (bit(x, y)) samples.back() |= uint8_t(0x80 >> (x % 8));
                }
            }
        }
        const uint16_t spp = kind == kRgb || kind == kYcc ? 3 : kind == kGreyAlpha ? 2 : 1;
        const uint16_t bits = kind == kBilevel ? 1 : 8;
        // 2 is RGB, 6 is YCbCr, and 1 is grey where 0 is black; a set bit in the bilevel picture
        // is therefore expected as white below.
        const uint16_t photometric = kind == kRgb ? 2 : kind == kYcc ? 6 : 1;
        // The samples are the same for all eight files and only the tag changes, so the reader has
        // to do all of the turning.
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE("kind " + std::to_string(kind) + ", orientation " + std::to_string(orientation));
            const std::vector<uint8_t> file = StripTiff(W, H, spp, bits, photometric, uint16_t(orientation), samples);
            imaging::Image image;
            ASSERT_TRUE(imaging::tiff::Read({file.data(), file.size()}, image)) << image.LastError();
            // Orientations 5 to 8 swap rows and columns, so width and height change places.
            const bool turned = orientation >= 5;
            ASSERT_EQ(image.Width(), turned ? H : W);
            ASSERT_EQ(image.Height(), turned ? W : H);
            EXPECT_EQ(image.AlphaIsValid(), kind == kGreyAlpha);
            const Picture picture = PictureOf(image);
            int wrong = 0;
            for (uint32_t v = 0; v < picture.height; ++v) {
                for (uint32_t u = 0; u < picture.width; ++u) {
                    const auto [x, y] = stored(orientation, u, v);
                    // Grey is the starting point for all kinds. The alpha is declared as
                    // unassociated, so for kGreyAlpha the grey must come back unmultiplied.
                    Rgba expected{grey(x, y), grey(x, y), grey(x, y), 255};
                    if (kind == kRgb) expected = Rgba{red(x, y), green(x, y), blue(x, y), 255};
                    if (kind == kBilevel) expected = bit(x, y) ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255};
                    if (kind == kGreyAlpha) expected.alpha = opacity(x, y);
                    Rgba got = picture.pixels[size_t(v) * picture.width + u];
                    // YCbCr to RGB may round a level by one.
                    if (kind == kYcc && std::abs(got.red - expected.red) <= 1 && got.red == got.green &&
                        got.green == got.blue) {
                        // Once a YCbCr pixel is neutral and within one level, it is set equal to
                        // the expected one, so that the exact comparison below serves all kinds.
                        got = expected;
                    }
                    // `wrong` grows only on a mismatch, because && stops before it otherwise. The
                    // first three are reported one by one, and the rest are only counted for the
                    // check after the loops.
                    if (!(got == expected) && wrong++ < 3) {
                        ADD_FAILURE() << "pixel " << u << ", " << v << " is not stored pixel " << x << ", " << y;
                    }
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// The result is checked both ways: a file marked false that suddenly decodes fails the test too,
// since a partly decoded picture must not pass for the whole.
TEST(TiffRead, ReadsLibtiffsOtherPicturesWithoutFault) {
    if (SharedDirectory().empty()) GTEST_SKIP() << "no shared conformance material";
    // LogLuv, old-style JPEG, YCbCr, EXIF and IFD loops: decoded through the RGBA
    // interface or refused, never a fault; the ones libtiff decodes must decode.
    struct Case {
        const char* path;
        bool decodes;
    } cases[] = {
        {"libtiff-pics/off_luv24.tif", true},
        {"libtiff-pics/off_luv32.tif", true},
        {"libtiff-pics/off_l16.tif", true},
        {"libtiff-test-images/logluv-3c-16b.tiff", true},
        {"libtiff-pics/zackthecat.tif", true},
        {"libtiff-pics/smallliz.tif", true},
        {"libtiff-test-images/ojpeg_chewey_subsamp21_multi_strip.tiff", true},
        {"libtiff-pics/pc260001.tif", true},
        {"libtiff-pics/dscf0013.tif", true},
        {"libtiff-pics/ycbcr-cat.tif", true},  // ImageMagick mangles this one
        {"libtiff-test-images/lzw-single-strip.tiff", true},  // 7795 x 3122 bilevel in one LZW strip
        {"libtiff-pics/caspian.tif", false},  // 64-bit floating point samples
        {"libtiff-test-images/test_ifd_loop_to_self.tif", true},
        {"libtiff-test-images/test_ifd_loop_to_first.tif", true},
        {"libtiff-test-images/test_ifd_loop_subifd.tif", true},
        // libtiff's fax decoder fails on these two; what it leaves is not the picture
        {"libtiff-test-images/testfax3_bug_513.tiff", false},
        {"libtiff-test-images/testfax3_bug54_1dnoEOL.tif", false},
        {"libtiff-pics/text.tif", false},  // thunderscan 4-bit: the last three rows are missing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        imaging::Image image;
        const bool read = ReadFile(SharedDirectory() + "/conformance/" + c.path, image);
        EXPECT_EQ(read, c.decodes) << image.LastError();
        // A refusal must come with a message, as callers have nothing else to show.
        if (!read) {
            EXPECT_FALSE(image.LastError().empty());
        }
    }
}

TEST(TiffRead, RefusesOtherContent) {
    const std::string text = "II*\0 is how a little-endian TIFF starts, but this is a text file.\n";
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // Ends after the version number, before the offset of the first directory.
    const std::vector<uint8_t> shortHeader = {'I', 'I', 42, 0};
    const std::vector<uint8_t> wrongVersion = {'M', 'M', 0, 41, 0, 0, 0, 8, 0, 0, 0, 0};
    // A BigTIFF header that declares offsets of 4 bytes, where the format demands 8.
    const std::vector<uint8_t> badBigTiff = {'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
    // The header itself is sound, but the directory offset is 65535 in a file of 8 bytes.
    const std::vector<uint8_t> noDirectory = {'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0};
    // The last input is empty, so the reader gets a size of 0 and a pointer that may be null.
    const std::vector<std::vector<uint8_t>> inputs = {
        std::vector<uint8_t>(text.begin(), text.end()), png, shortHeader, wrongVersion, badBigTiff, noDirectory, {}};
    for (const auto& bytes : inputs) {
        imaging::Image image;
        EXPECT_FALSE(imaging::tiff::Read({bytes.data(), bytes.size()}, image));
        EXPECT_FALSE(image.IsValid());
        EXPECT_FALSE(image.LastError().empty());
    }
}

TEST(TiffRead, SmallFileDeclaringAHugeTileIsRefused) {
    // 60000 x 60000 8-bit grey in one deflate tile of 16 bytes: within the
    // depth rule, but the tile is far beyond what may be allocated for it.
    std::vector<uint8_t> file = {'I', 'I', 42, 0, 8, 0, 0, 0};
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    // Tag, type, count and value. The tile data is declared as 16 bytes at offset 200, while the
    // picture would need 60000 * 60000 = 3.6 billion bytes, which still fits 32 bits.
    const Entry entries[] = {
        {256, 4, 1, 60000}, {257, 4, 1, 60000}, {258, 3, 1, 8},   {259, 3, 1, 8},   {262, 3, 1, 1},
        {277, 3, 1, 1},     {322, 4, 1, 60000}, {323, 4, 1, 60000}, {324, 4, 1, 200}, {325, 4, 1, 16},
    };
    auto put16 = [&](uint16_t v) { file.push_back(uint8_t(v)), file.push_back(uint8_t(v >> 8)); };
    auto put32 = [&](uint32_t v) { put16(uint16_t(v)), put16(uint16_t(v >> 16)); };
    put16(std::size(entries));
    // Writing a SHORT value as 32 bits is correct here: in little-endian order it fills the first
    // two value bytes and leaves the others 0.
    for (const Entry& e : entries) put16(e.tag), put16(e.type), put32(e.count), put32(e.value);
    put32(0);
    // 200 + 16 = 216, so the declared tile lies wholly inside the file and the refusal cannot be
    // due to missing data.
    file.resize(216, 0x78);
    // The directory takes 14 + 12 * 10 = 134 bytes and must end before the tile at 200. A few more
    // entries are possible, but not past that.
    ASSERT_LT(14 + 12 * std::size(entries), 200u);
    imaging::Image image;
    EXPECT_FALSE(imaging::tiff::Read({file.data(), file.size()}, image));
    EXPECT_FALSE(image.IsValid());
}

// A JBIG strip holds the rows and columns of its own header (BIH); libtiff
// only warns when JBIG-KIT decodes fewer bytes than the strip holds, and
// hands over the rest as it was.
TEST(TiffRead, AJbigStripThatDecodesLessThanItHoldsIsRefused) {
    const std::vector<uint8_t> original = ReadBytes(CasePath("fixtures:bilevel-jbig.tif"));
    ASSERT_GT(original.size(), 40u);
    using testing_support::JbigFixtureWithHeaderField;
    // A width of 36 is the subtle case: 36 and 37 pixels both pack into 5 bytes a row, so the
    // number of decoded bytes cannot tell them apart. With 10 rows, 50 of the 115 bytes would be
    // filled. 24 rows are more than the strip holds, and are refused as well.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool accepted;
    } cases[] = {
        {"as made: 37 x 23", original, true},
        {"YD of 10 rows", JbigFixtureWithHeaderField(8, 10), false},
        {"YD of 22 rows", JbigFixtureWithHeaderField(8, 22), false},
        {"XD of 36 pixels", JbigFixtureWithHeaderField(4, 36), false},
        {"YD of 24 rows", JbigFixtureWithHeaderField(8, 24), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        imaging::Image image;
        EXPECT_EQ(imaging::tiff::Read({c.bytes.data(), c.bytes.size()}, image), c.accepted) << image.LastError();
        EXPECT_EQ(image.IsValid(), c.accepted);
    }
}

// Damage: every cut and a spread of flipped bytes is refused or decoded, never
// a fault (the sanitizer build checks the "never").
TEST(TiffRead, SurvivesDamagedFiles) {
    const char* fixtures[] = {"grey4-tiled.tif", "rgba16-associated-zip.tif", "palette2-lzw.tif",
                              "cmyk-tiled.tif", "bigtiff-rgb.tif", "rgb-jpeg-ycbcr.tif", "bilevel-jbig.tif"};
    for (const char* name : fixtures) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> original = ReadBytes(CasePath(std::string("fixtures:") + name));
        // An empty original would leave nothing to cut or change, and the test would prove
        // nothing.
        ASSERT_FALSE(original.empty());
        testing_support::ExpectDamagedCopiesHandled(
            original,
            {.cutStep = 1 + original.size() / 97, .rounds = 150, .changes = 4, .keep = 8, .seed = 12345},
            imaging::tiff::Read);
    }
}

TEST(TiffRead, DetectionTakesTiffAsTiff) {
    const std::vector<uint8_t> bytes = ReadBytes(CasePath("fixtures:palette2-lzw.tif"));
    imaging::Image image;
    // Goes through DecodeBytes instead of ReadFile, because ReadFile sets the format code itself
    // and the check below would then say nothing about detection.
    ASSERT_TRUE(imaging::DecodeBytes(bytes.data(), bytes.size(), image)) << image.LastError();
    EXPECT_EQ(image.settings.formatCode, imaging::IMAGE_FORMAT_TIF);
}

}  // namespace

// Small files that showed a fault of a reader of today's formats or of JPEG
// 2000 (tests/fixtures/faults, each made as its README says): each row is
// the expected result, through the reader itself and through detection, and
// where the file reads, pixels that show the fault is mended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/codecs/avif.h"
#include "imaging/codecs/heif.h"
#include "imaging/codecs/jpeg2000.h"
#include "imaging/codecs/jxl.h"
#include "imaging/codecs/webp.h"
#include "imaging/image.h"
#include "imaging/image_object.h"
#include "support/test_support.h"

using testing_support::Picture;
using testing_support::PictureOf;
using testing_support::ReadBytes;
using testing_support::Rgba;

namespace {

std::string Fault(const std::string& name) {
    return testing_support::SourceDirectory() + "/tests/fixtures/faults/" + name;
}

using Reader = bool (*)(imaging::ByteSource, imaging::Image&);

// A pixel the picture must show, counted from the top left, within `tolerance`.
struct Sample {
    uint32_t x, y;
    Rgba colour;
    int tolerance;
};

struct FaultCase {
    const char* file;
    bool reads;
    uint32_t width = 0, height = 0;
    std::vector<Sample> samples = {};
};

void ExpectCases(Reader read, const std::vector<FaultCase>& cases) {
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> bytes = ReadBytes(Fault(c.file));
        ASSERT_FALSE(bytes.empty());
        imaging::Image direct, detected;
        EXPECT_EQ(read({bytes.data(), bytes.size()}, direct), c.reads) << direct.LastError();
        EXPECT_EQ(imaging::DecodeBytes(bytes.data(), bytes.size(), detected), c.reads) << detected.LastError();
        EXPECT_EQ(direct.IsValid(), c.reads);
        EXPECT_EQ(detected.IsValid(), c.reads);
        if (!c.reads || !detected.IsValid()) continue;
        const Picture picture = PictureOf(detected);
        ASSERT_EQ(picture.width, c.width);
        ASSERT_EQ(picture.height, c.height);
        for (const Sample& s : c.samples) {
            const Rgba got = picture.pixels[size_t(s.y) * picture.width + s.x];
            SCOPED_TRACE(testing::Message() << "at " << s.x << ", " << s.y);
            EXPECT_NEAR(got.red, s.colour.red, s.tolerance);
            EXPECT_NEAR(got.green, s.colour.green, s.tolerance);
            EXPECT_NEAR(got.blue, s.colour.blue, s.tolerance);
            EXPECT_NEAR(got.alpha, s.colour.alpha, s.tolerance);
        }
    }
}

// A row that must read as a fixture of tests/fixtures/modern (or, with
// `folder`, of another folder of tests/fixtures) does: its size and a spread
// of its pixels, exactly.
FaultCase SameAs(const char* file, const char* modern, const char* folder = "modern") {
    const std::vector<uint8_t> bytes =
        ReadBytes(testing_support::SourceDirectory() + "/tests/fixtures/" + folder + "/" + modern);
    imaging::Image original;
    EXPECT_TRUE(imaging::DecodeBytes(bytes.data(), bytes.size(), original)) << modern;
    const Picture reference = PictureOf(original);
    FaultCase c{file, true, reference.width, reference.height};
    for (size_t at = 0; at < reference.pixels.size(); at += 37) {
        c.samples.push_back({uint32_t(at % reference.width), uint32_t(at / reference.width), reference.pixels[at], 0});
    }
    return c;
}

TEST(ReaderFaults, Heif) {
    ExpectCases(imaging::heif::Read, {
        // libde265 warns that the slice ends early; the rows past the cut were never decoded.
        {"heic-cut-slice.heic", false},
        // The same cut in a grid's one tile: libheif decodes tiles with the decoder of the highest priority.
        {"heic-grid-cut-tile.heic", false},
        // A 128 x 128 tile overhanging its 37 x 23 output (red 2x, green 2y, blue 100, lossy).
        {"heic-grid-overhang.heic", true, 37, 23,
         {{0, 0, {0, 0, 100, 255}, 6}, {36, 0, {72, 0, 100, 255}, 6}, {36, 22, {72, 44, 100, 255}, 6}}},
        // A grey ramp coded 16..235, limited range said only by the HEVC VUI: spread over 0..255.
        {"heic-grey-limited-in-stream.heic", true, 64, 64,
         {{0, 0, {0, 0, 0, 255}, 2}, {32, 40, {130, 130, 130, 255}, 3}, {63, 63, {255, 255, 255, 255}, 2}}},
        // Alpha coded 63/127/191 in bands, limited range said only by its HEVC VUI: 55/129/204.
        // (The colour too, which libheif expands from the stream: heif-convert's 213, 99, 41.)
        {"heic-alpha-limited-in-stream.heic", true, 64, 64,
         {{0, 0, {213, 99, 41, 55}, 3}, {16, 30, {213, 99, 41, 129}, 3}, {40, 63, {213, 99, 41, 204}, 3}}},
        // 10-bit colour (red 4x, green 4y, blue 128) and an 8-bit alpha item ((4x + 2y) mod 256):
        // libheif 1.15 cannot convert the two together.
        {"heic-10bit-colour-8bit-alpha.heic", true, 64, 64,
         {{10, 5, {40, 20, 128, 50}, 4}, {40, 30, {160, 120, 128, 220}, 4}, {63, 63, {252, 252, 128, 122}, 4}}},
        // 2025 tiles, every one the same item.
        {"heic-grid-repeated-tile.heic", false},
        // pitm naming the thumbnail of the picture: libheif takes it for the primary all the same; heif-convert
        // reads its one top-level image, the picture.
        SameAs("heic-primary-is-thumbnail.heic", "heic-thumbnail.heic", "faults"),
        // The grid of heic-grid-canvas-past-ispe.heic with a second infe of its id, of an Exif item, last:
        // libheif reads the first, a grid, and would allocate its canvas.
        {"heic-grid-canvas-duplicate-id.heic", false},
    });
}

// Grey 10x + 20y over a 10 x 8 frame at the top left of its canvas, the
// canvas transparent black elsewhere (as djxl and libwebp's animation decoder give it).
std::vector<Sample> SmallFrameSamples(bool alpha) {
    const uint8_t opaque = 255, none = alpha ? 0 : 255;
    return {{0, 0, {0, 0, 0, opaque}, 0},           {9, 0, {90, 90, 90, opaque}, 0},
            {9, 7, {230, 230, 230, opaque}, 0},     {10, 0, {0, 0, 0, none}, 0},
            {0, 8, {0, 0, 0, none}, 0},             {23, 15, {0, 0, 0, none}, 0}};
}

// The first frame of tests/fixtures/faults/avifs-*.avifs as avifdec gives it
// (red 10x, green 15y, blue 128, alpha (17x + 5y) mod 256, lossy).
std::vector<Sample> AvifSequenceSamples(bool alpha) {
    auto a = [&](uint8_t value) { return alpha ? value : uint8_t(255); };
    return {{0, 0, {4, 4, 127, a(0)}, 1},        {23, 0, {230, 2, 129, a(135)}, 1},
            {0, 15, {2, 222, 126, a(75)}, 1},    {23, 15, {227, 223, 126, a(210)}, 1},
            {12, 8, {124, 121, 132, a(244)}, 1}};
}

TEST(ReaderFaults, Avif) {
    ExpectCases(imaging::avif::Read, {
        // Without its colr box: color_range 0 in the AV1 sequence header alone.
        SameAs("avif-grey-limited-in-sequence-header.avif", "avif-grey-limited.avif"),
        // irot and imir not marked essential: applied all the same.
        SameAs("avif-transforms-not-essential.avif", "avif-irot-imir.avif"),
        // pitm naming the alpha item: the colour image with its alpha, as heif-convert reads the file.
        SameAs("avif-primary-is-alpha.avif", "avif-alpha.avif"),
        // The primary item in a pymd entity group, which libheif 1.15 cannot parse: read the primary
        // (avifdec's pixels).
        {"avif-pymd.avif", true, 24, 16,
         {{0, 0, {4, 1, 132, 255}, 1}, {23, 0, {228, 4, 126, 255}, 1}, {12, 8, {121, 124, 131, 255}, 1}}},
        // An image sequence with a still primary item of its first frame: the item, as avifdec reads the
        // first frame.
        {"avifs-with-item.avifs", true, 24, 16, AvifSequenceSamples(true)},
        // Without the item: the first frame of the colour track and of its alpha track.
        SameAs("avifs-tracks-only.avifs", "avifs-with-item.avifs", "faults"),
        {"avifs-tracks-only-no-alpha.avifs", true, 24, 16, AvifSequenceSamples(false)},
        // Its last 12 bytes gone, inside the second frame: avifdec refuses the file.
        {"avifs-tracks-only-cut.avifs", false},
        // Lossless red 10x, green 15y, blue 128 and alpha (10x + 5y) mod 256 (x, y of the coded 24 x 16):
        // the alpha follows the colour wherever the transformations take it.
        {"avif-alpha-without-ispe.avif", true, 24, 16,
         {{0, 0, {0, 0, 128, 0}, 0}, {5, 7, {50, 105, 128, 85}, 0}, {23, 15, {230, 225, 128, 49}, 0}}},
        {"avif-alpha-colour-irot-imir.avif", true, 16, 24,
         {{5, 7, {70, 75, 128, 95}, 0}, {15, 0, {0, 225, 128, 75}, 0}, {15, 23, {230, 225, 128, 49}, 0}}},
        {"avif-alpha-clap-irot-imir.avif", true, 12, 18,
         {{0, 0, {190, 180, 128, 250}, 0}, {5, 7, {120, 105, 128, 155}, 0}, {11, 17, {20, 15, 128, 25}, 0}}},
        // The colour turned a quarter anticlockwise, its alpha three quarters by its own irot.
        {"avif-alpha-own-irot.avif", true, 16, 24,
         {{0, 0, {230, 0, 128, 75}, 0}, {5, 7, {160, 75, 128, 120}, 0}, {15, 23, {0, 225, 128, 230}, 0}}},
        // Sharp chroma steps, 4:2:0 and 4:2:2: avifdec's bilinear upsampling (the old nearest sample was up to 60 off).
        {"avif-10bit-420-chroma.avif", true, 12, 8,
         {{4, 5, {101, 76, 81, 255}, 1}, {3, 4, {112, 129, 94, 255}, 1}, {8, 1, {129, 158, 150, 255}, 1},
          {3, 5, {32, 53, 0, 255}, 1}, {11, 7, {98, 100, 156, 255}, 1}}},
        // The same with chroma_sample_position 1: avifdec 0.11 upsamples it as any.
        SameAs("avif-10bit-420-vertical-siting.avif", "avif-10bit-420-chroma.avif", "faults"),
        // Matrix 2 (none stated): BT.601's coefficients, as avifdec takes them.
        SameAs("avif-10bit-420-matrix-2.avif", "avif-10bit-420-chroma.avif", "faults"),
        {"avif-12bit-422-chroma.avif", true, 12, 8,
         {{4, 5, {143, 43, 148, 255}, 1}, {3, 5, {29, 47, 26, 255}, 1}, {6, 7, {175, 200, 169, 255}, 1},
          {8, 1, {95, 179, 123, 255}, 1}, {11, 7, {152, 62, 212, 255}, 1}}},
        {"avif-8bit-420-chroma.avif", true, 12, 8,
         {{4, 5, {99, 77, 80, 255}, 1}, {3, 4, {112, 132, 96, 255}, 1}, {8, 1, {129, 156, 149, 255}, 1},
          {3, 5, {33, 55, 0, 255}, 1}, {6, 7, {176, 196, 184, 255}, 1}}},
        // Its auxiliary image is a depth map: opaque.
        {"avif-anim-depth-exif-xmp.avif", true, 24, 16,
         {{0, 0, {0, 0, 128, 255}, 0}, {5, 7, {50, 105, 128, 255}, 0}, {23, 15, {230, 225, 128, 255}, 0}}},
    });
}

TEST(ReaderFaults, JpegXl) {
    ExpectCases(imaging::jxl::Read, {
        {"jxl-small-frame.jxl", true, 24, 16, SmallFrameSamples(false)},
        {"jxl-anim.jxl", true, 16, 8, {{0, 0, {0, 0, 0, 255}, 0}, {15, 0, {150, 150, 150, 255}, 0}}},
        // The same cut inside its second frame: djxl says the file is truncated.
        {"jxl-anim-cut.jxl", false},
    });
}

TEST(ReaderFaults, WebP) {
    std::vector<Sample> samples = {{0, 0, {0, 0, 128, 255}, 0}, {9, 7, {90, 140, 128, 255}, 0},
                                   {10, 0, {0, 0, 0, 0}, 0},    {23, 15, {0, 0, 0, 0}, 0}};
    ExpectCases(imaging::webp::Read, {
        {"webp-anim-small-frame.webp", true, 24, 16, samples},
    });
}

TEST(ReaderFaults, Jpeg2000) {
    ExpectCases(imaging::jpeg2000::Read, {
        // Data for two of its 32,769 tiles: opj_decompress says "Stream too short".
        {"j2k-tiles-past-the-data.j2k", false},
    });
}

}  // namespace

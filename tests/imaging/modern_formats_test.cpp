// The readers of today's formats (WebP, HEIF, AVIF, JPEG XL) against the
// formats' own reference decoders: each fixture of tests/fixtures/modern and
// the rendering its reference decoder gave (reference/, see the README),
// found through detection as any file is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "imaging/byte_sink.h"
#include "imaging/codecs/jpeg.h"
#include "imaging/codecs/png.h"
#include "imaging/image.h"
#include "imaging/image_object.h"
#include "support/test_support.h"

using testing_support::Picture;
using testing_support::PictureOf;
using testing_support::ReadBytes;
using testing_support::Rgba;

namespace {

std::string Modern(const std::string& name) {
    return testing_support::SourceDirectory() + "/tests/fixtures/modern/" + name;
}

bool DecodeFile(const std::string& path, imaging::Image& image) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    return !bytes.empty() && imaging::DecodeBytes(bytes.data(), bytes.size(), image);
}

// The largest difference of a colour channel where the reference is not
// fully transparent (decoders are free to leave any colour there), and of alpha.
struct Difference {
    int colour = 0;
    int alpha = 0;
    double meanColour = 0;
};
Difference Compare(const Picture& ours, const Picture& reference) {
    Difference difference;
    uint64_t sum = 0, count = 0;
    for (size_t i = 0; i < ours.pixels.size(); ++i) {
        const Rgba a = ours.pixels[i], b = reference.pixels[i];
        difference.alpha = std::max(difference.alpha, std::abs(a.alpha - b.alpha));
        if (b.alpha == 0) continue;
        for (int d : {std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue)}) {
            difference.colour = std::max(difference.colour, d);
            sum += unsigned(d);
            ++count;
        }
    }
    difference.meanColour = count ? double(sum) / double(count) : 0;
    return difference;
}

struct ReferenceCase {
    const char* file;
    imaging::ImageFormat format;
    int bitsPerPixel;
    bool alpha;
    int tolerance;  // per channel: 0 for lossless files and decoders that share our conversion
};

// References: dwebp, heif-convert, avifdec -d 8 and djxl (the README tells
// each file's story). avifdec converts YUV with libyuv, libheif with its own
// rounding: hence 1 on lossy AVIF.
constexpr ReferenceCase kReferenceCases[] = {
    {"webp-lossy.webp", imaging::IMAGE_FORMAT_WEBP, 24, false, 0},
    {"webp-lossy-alpha.webp", imaging::IMAGE_FORMAT_WEBP, 24, true, 0},
    {"webp-lossless-alpha.webp", imaging::IMAGE_FORMAT_WEBP, 24, true, 0},
    {"webp-one.webp", imaging::IMAGE_FORMAT_WEBP, 24, false, 0},
    {"webp-long.webp", imaging::IMAGE_FORMAT_WEBP, 24, false, 0},
    {"webp-anim.webp", imaging::IMAGE_FORMAT_WEBP, 24, true, 0},
    {"webp-exif-orientation6.webp", imaging::IMAGE_FORMAT_WEBP, 24, false, 0},
    {"webp-p3.webp", imaging::IMAGE_FORMAT_WEBP, 24, false, 0},
    {"heic-rgb.heic", imaging::IMAGE_FORMAT_HEIF, 24, false, 0},
    {"heic-alpha.heic", imaging::IMAGE_FORMAT_HEIF, 24, true, 0},
    {"heic-lossless.heic", imaging::IMAGE_FORMAT_HEIF, 24, false, 0},
    {"heic-p3.heic", imaging::IMAGE_FORMAT_HEIF, 24, false, 0},
    {"heic-grey.heic", imaging::IMAGE_FORMAT_HEIF, 8, false, 0},
    {"avif-rgb.avif", imaging::IMAGE_FORMAT_AVIF, 24, false, 1},
    {"avif-rgb-10bit-444.avif", imaging::IMAGE_FORMAT_AVIF, 24, false, 1},
    {"avif-alpha.avif", imaging::IMAGE_FORMAT_AVIF, 24, true, 1},
    {"avif-lossless.avif", imaging::IMAGE_FORMAT_AVIF, 24, false, 0},
    {"avif-grid.avif", imaging::IMAGE_FORMAT_AVIF, 24, false, 1},
    {"avif-irot-imir.avif", imaging::IMAGE_FORMAT_AVIF, 24, false, 1},
    // avifdec unmultiplies in 8 bits after its own rounding; we from 16.
    {"avif-premultiplied.avif", imaging::IMAGE_FORMAT_AVIF, 24, true, 5},
    {"avif-grey.avif", imaging::IMAGE_FORMAT_AVIF, 8, false, 0},
    // Limited range, which libheif 1.15 leaves as coded in a grey plane
    // (the reference is avifdec's 16-bit picture, expanded in floating point)
    // and in an alpha plane (the reference is heif-convert's picture, its
    // alpha expanded in exact integers: see the README).
    {"avif-grey-limited.avif", imaging::IMAGE_FORMAT_AVIF, 8, false, 1},
    {"avif-alpha-limited.avif", imaging::IMAGE_FORMAT_AVIF, 24, true, 0},
    {"avif-tall.avif", imaging::IMAGE_FORMAT_AVIF, 24, false, 1},
    {"jxl-lossless.jxl", imaging::IMAGE_FORMAT_JXL, 24, false, 0},
    {"jxl-lossy.jxl", imaging::IMAGE_FORMAT_JXL, 24, false, 0},
    {"jxl-alpha.jxl", imaging::IMAGE_FORMAT_JXL, 24, true, 0},
    {"jxl-grey.jxl", imaging::IMAGE_FORMAT_JXL, 8, false, 0},
    {"jxl-one.jxl", imaging::IMAGE_FORMAT_JXL, 24, false, 0},
    {"jxl-p3-lossless.jxl", imaging::IMAGE_FORMAT_JXL, 24, false, 0},
    {"jxl-exif.jxl", imaging::IMAGE_FORMAT_JXL, 24, false, 0},
};

std::string ReferenceOf(const std::string& file) {
    return Modern("reference/" + file.substr(0, file.find('.')) + ".png");
}

TEST(ModernFormats, EveryFixtureDecodesToItsReferenceDecodersPicture) {
    for (const ReferenceCase& c : kReferenceCases) {
        SCOPED_TRACE(c.file);
        imaging::Image image, reference;
        ASSERT_TRUE(DecodeFile(Modern(c.file), image));
        EXPECT_EQ(image.settings.formatCode, c.format);
        EXPECT_EQ(image.BitsPerPixel(), c.bitsPerPixel);
        EXPECT_EQ(image.AlphaIsValid(), c.alpha);
        const std::vector<uint8_t> png = ReadBytes(ReferenceOf(c.file));
        ASSERT_TRUE(imaging::png::Read({png.data(), png.size()}, reference));
        const Picture ours = PictureOf(image), theirs = PictureOf(reference);
        ASSERT_EQ(ours.width, theirs.width);
        ASSERT_EQ(ours.height, theirs.height);
        const Difference difference = Compare(ours, theirs);
        EXPECT_LE(difference.colour, c.tolerance);
        EXPECT_LE(difference.alpha, c.tolerance);
    }
}

// avif-alpha-limited.avif: lossless, its alpha a ramp coded as (255 i + 63)
// / 127 (rounded down) at pixel i, declared limited-range by the alpha
// item's own colr box: each sample spread from 16..235 over 0..255,
// rounded, the ends held.
TEST(ModernFormats, LimitedRangeAlphaIsSpreadOverTheFullRange) {
    struct Sample {
        uint32_t pixel;
        int coded;
        int alpha;
    };
    constexpr Sample kRamp[] = {
        {0, 0, 0},        // below 16: held at 0
        {8, 16, 0},       // the limited range's black
        {9, 18, 2},       // 2 x 255 / 219 = 2.33
        {63, 126, 128},   // 110 x 255 / 219 = 128.08
        {64, 129, 132},   // 113 x 255 / 219 = 131.58
        {117, 235, 255},  // the limited range's white
        {118, 237, 255},  // above 235: held at 255
        {127, 255, 255},
    };
    imaging::Image image;
    ASSERT_TRUE(DecodeFile(Modern("avif-alpha-limited.avif"), image));
    const Picture ours = PictureOf(image);
    ASSERT_EQ(ours.width, 16u);
    ASSERT_EQ(ours.height, 8u);
    for (const Sample& s : kRamp) {
        const Rgba pixel = ours.pixels[s.pixel];
        EXPECT_EQ(int(pixel.alpha), s.alpha) << "pixel " << s.pixel << ", coded " << s.coded;
        // The colour stays the lossless picture's own: x * 16, y * 32, 128.
        EXPECT_EQ(int(pixel.red), int(s.pixel % 16 * 16)) << "pixel " << s.pixel;
        EXPECT_EQ(int(pixel.green), int(s.pixel / 16 * 32)) << "pixel " << s.pixel;
        EXPECT_EQ(int(pixel.blue), 128) << "pixel " << s.pixel;
    }
}

// The P3 photo written as JPG is the JPG of heif-convert's picture turned
// into sRGB (reference/heic-p3.png: heif-convert, then Little CMS through
// Pillow's ImageCms from the file's ICC profile to sRGB, relative colorimetric).
TEST(ModernFormats, ADisplayP3HeicBecomesTheJpegOfItsSrgbReference) {
    imaging::Image image, reference;
    ASSERT_TRUE(DecodeFile(Modern("heic-p3.heic"), image));
    const std::vector<uint8_t> png = ReadBytes(Modern("reference/heic-p3.png"));
    ASSERT_TRUE(imaging::png::Read({png.data(), png.size()}, reference));
    imaging::MemorySink ours, theirs;
    ASSERT_TRUE(imaging::jpeg::Write(image, ours));
    ASSERT_TRUE(imaging::jpeg::Write(reference, theirs));
    EXPECT_EQ(ours.bytes, theirs.bytes);
}

TEST(ModernFormats, ResolutionComesFromTheFilesExifElse96Dpi) {
    const std::pair<const char*, int> cases[] = {
        {"webp-exif-orientation6.webp", 300},  // XResolution 300/1, inches
        {"webp-lossy.webp", 96},
        {"heic-rgb.heic", 96},
        {"jxl-lossless.jxl", 96},
        {"jxl-exif.jxl", 300},  // the same EXIF, Brotli-compressed in a brob box
    };
    for (const auto& [file, dotsPerInch] : cases) {
        imaging::Image image;
        ASSERT_TRUE(DecodeFile(Modern(file), image)) << file;
        EXPECT_EQ(image.settings.xDotsPerInch, dotsPerInch) << file;
        EXPECT_EQ(image.settings.yDotsPerInch, dotsPerInch) << file;
    }
}

// A file cut short is refused whole: never a picture with its lower part missing.
TEST(ModernFormats, ATruncatedFileIsRefused) {
    for (const ReferenceCase& c : kReferenceCases) {
        const std::vector<uint8_t> bytes = ReadBytes(Modern(c.file));
        for (size_t keep : {bytes.size() / 2, bytes.size() * 3 / 4, bytes.size() - 8}) {
            imaging::Image image;
            EXPECT_FALSE(imaging::DecodeBytes(bytes.data(), keep, image)) << c.file << " cut to " << keep;
            EXPECT_FALSE(image.IsValid()) << c.file;
        }
    }
}

TEST(ModernFormats, DamagedCopiesAreReadOrRefusedWithoutFault) {
    for (const char* file : {"webp-lossy-alpha.webp", "heic-alpha.heic", "avif-grid.avif", "jxl-alpha.jxl"}) {
        SCOPED_TRACE(file);
        testing_support::DamageSweep sweep;
        sweep.cutStep = 97;
        sweep.rounds = 40;
        testing_support::ExpectDamagedCopiesHandled(ReadBytes(Modern(file)), sweep, [](imaging::ByteSource source,
                                                                                      imaging::Image& image) {
            return imaging::DecodeBytes(source.data, source.size, image);
        });
    }
}

// ../shared/conformance/modern-samples: six public files, each with a trap,
// against the renderings beside them (made without colour management, so a
// file with a profile of its own differs by its profile's effect).
struct SampleCase {
    const char* path;
    double meanTolerance;  // mean difference of a colour channel
    const char* why;
};
constexpr SampleCase kSamples[] = {
    {"pillow_heif/tests/images/heif_other/arrow.heic", 1.5,
     "irot 270 and EXIF 6: turned once; its ICC profile moves colours by about 1"},
    {"libavif/tests/data/abc_color_irot_alpha_irot.avif", 0.0, "alpha and irot"},
    {"link-u-avif-sample-images/fox.profile0.10bpc.yuv420.avif", 1.0,
     "10-bit 4:2:0: libavif and libheif upsample chroma differently"},
    {"libwebp-test-data/alpha_filter_1_method_0.webp", 0.0, "filtered alpha"},
    {"libjxl-conformance/testcases/alpha_premultiplied/input.jxl", 0.05,
     "premultiplied alpha, unmultiplied (nearly transparent pixels differ most)"},
};

TEST(ModernFormats, TheConformanceSamplesMatchTheirReferences) {
    const std::string shared = testing_support::SharedDirectory();
    if (shared.empty()) GTEST_SKIP() << "../shared is not there";
    const std::string root = shared + "/conformance/modern-samples/";
    for (const SampleCase& c : kSamples) {
        SCOPED_TRACE(std::string(c.path) + ": " + c.why);
        imaging::Image image, reference;
        ASSERT_TRUE(DecodeFile(root + c.path, image));
        const std::vector<uint8_t> png = ReadBytes(root + "reference/" + c.path + ".png");
        ASSERT_TRUE(imaging::png::Read({png.data(), png.size()}, reference));
        const Picture ours = PictureOf(image), theirs = PictureOf(reference);
        ASSERT_EQ(ours.width, theirs.width);
        ASSERT_EQ(ours.height, theirs.height);
        EXPECT_LE(Compare(ours, theirs).meanColour, c.meanTolerance);
    }
}

// bench_oriented_brg: orientation 5 in the header, and an ICC profile whose
// primaries come in the order blue, red, green; the reference PNG carries the
// same profile, which the PNG reader applies too.
TEST(ModernFormats, AJpegXlOrientationAndItsProfileAreApplied) {
    const std::string shared = testing_support::SharedDirectory();
    if (shared.empty()) GTEST_SKIP() << "../shared is not there";
    const std::string path = shared + "/conformance/modern-samples/libjxl-conformance/testcases/bench_oriented_brg/input.jxl";
    const std::string referencePath = shared + "/conformance/modern-samples/reference/libjxl-conformance/testcases/"
                                               "bench_oriented_brg/input.jxl.png";
    imaging::Image image, reference;
    ASSERT_TRUE(DecodeFile(path, image));
    const std::vector<uint8_t> png = ReadBytes(referencePath);
    ASSERT_TRUE(imaging::png::Read({png.data(), png.size()}, reference));
    const Picture theirs = PictureOf(reference);
    const Picture ours = PictureOf(image);
    ASSERT_EQ(ours.width, theirs.width);
    ASSERT_EQ(ours.height, theirs.height);
    EXPECT_LE(Compare(ours, theirs).colour, 1);
}

}  // namespace

#include "imaging/codecs/jpeg2000.h"

#include <gtest/gtest.h>

#include <lcms2.h>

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

bool ReadFile(const std::string& path, imaging::Image& image) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    return imaging::jpeg2000::Read({bytes.data(), bytes.size()}, image);
}

std::string Fixture(const std::string& name) {
    return SourceDirectory() + "/tests/fixtures/jpeg2000/" + name;
}

// The largest difference of any channel between two pictures of the same size.
int LargestDifference(const Picture& a, const Picture& b) {
    int largest = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const Rgba& p = a.pixels[i];
        const Rgba& q = b.pixels[i];
        largest = std::max({largest, std::abs(p.red - q.red), std::abs(p.green - q.green),
                            std::abs(p.blue - q.blue), std::abs(p.alpha - q.alpha)});
    }
    return largest;
}

struct ConformanceCase {
    const char* file;
    uint32_t width, height;
    int depth;
    bool alpha;
    bool likeMagick;  // ImageMagick decodes it at the same size
};

// The ITU-T T.803 code streams and JP2 files. Where ImageMagick agrees on the
// size its pixels are the reference, within one level: it truncates where this
// reader rounds. Elsewhere it refuses the file or shows the sub-sampled first
// component at another size; this reader shows the finest component grid.
// The ICC profile of a JP2 file's colr box (methods 2 and 3), empty without one.
std::vector<uint8_t> IccOfJp2(const std::vector<uint8_t>& file) {
    const std::string bytes(file.begin(), file.end());
    const size_t at = bytes.find("colr");
    if (at == std::string::npos || at < 4 || at + 7 > bytes.size()) return {};
    const size_t length = size_t(file[at - 4]) << 24 | size_t(file[at - 3]) << 16 | size_t(file[at - 2]) << 8 | file[at - 1];
    if ((file[at + 4] != 2 && file[at + 4] != 3) || length < 11 || at - 4 + length > file.size()) return {};
    return std::vector<uint8_t>(file.begin() + long(at + 7), file.begin() + long(at - 4 + length));
}

// A reference that shows the samples as stored, brought through the file's
// profile into sRGB by Little CMS (relative colorimetric), as the reader does.
void ThroughProfile(const std::vector<uint8_t>& icc, bool grey, Picture& picture) {
    cmsHPROFILE source = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    ASSERT_TRUE(source);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = cmsCreateTransform(source, grey ? TYPE_GRAY_8 : TYPE_RGBA_8, srgb, TYPE_RGBA_8,
                                                 INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_COPY_ALPHA);
    ASSERT_TRUE(transform);
    for (Rgba& pixel : picture.pixels) {
        Rgba out = pixel;
        const uint8_t level = pixel.red;
        cmsDoTransform(transform, grey ? static_cast<const void*>(&level) : &pixel, &out, 1);
        // sRGB's neutral levels are its green; the picture stays grey.
        if (grey) out.red = out.blue = out.green;
        out.alpha = pixel.alpha;
        pixel = out;
    }
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
}

TEST(Jpeg2000Read, DecodesTheConformanceFiles) {
    if (SharedDirectory().empty()) GTEST_SKIP() << "no shared conformance material";
    const ConformanceCase cases[] = {
        {"p0_01.j2k", 128, 128, 8, false, true},
        {"p0_02.j2k", 64, 126, 8, false, false},  // one component sampled every second column
        {"p0_03.j2k", 256, 256, 8, false, true},
        {"p0_04.j2k", 640, 480, 24, false, true},
        {"p0_05.j2k", 1024, 1024, 24, true, true},
        {"p0_06.j2k", 513, 129, 24, true, true},  // 12-bit, sub-sampled chroma
        {"p0_08.j2k", 513, 3072, 24, false, true},
        {"p0_09.j2k", 17, 37, 8, false, true},
        {"p0_10.j2k", 64, 64, 24, false, false},
        {"p0_11.j2k", 128, 1, 8, false, true},
        {"p0_12.j2k", 3, 5, 8, false, true},
        {"p0_13.j2k", 1, 1, 24, false, false},  // 257 components: the first three are the colour
        {"p0_14.j2k", 49, 49, 24, false, true},
        {"p0_15.j2k", 256, 256, 8, false, true},
        {"p0_16.j2k", 128, 128, 8, false, true},
        {"p1_01.j2k", 61, 99, 8, false, false},  // image offset on the reference grid
        {"p1_02.j2k", 640, 480, 24, false, true},
        {"p1_03.j2k", 1024, 1024, 24, true, true},
        {"p1_04.j2k", 1024, 1024, 8, false, true},
        {"p1_05.j2k", 512, 512, 24, false, false},
        {"p1_06.j2k", 12, 12, 24, false, true},
        {"p1_07.j2k", 8, 12, 8, true, false},  // alpha sampled finer than the grey
        {"file1.jp2", 768, 512, 24, false, true},
        {"file2.jp2", 480, 640, 24, false, true},  // sYCC
        {"file3.jp2", 480, 640, 24, false, true},
        {"file4.jp2", 768, 512, 8, false, true},
        {"file5.jp2", 768, 512, 24, false, true},
        {"file6.jp2", 768, 512, 8, false, true},
        {"file7.jp2", 480, 640, 24, false, true},
        {"file8.jp2", 700, 400, 8, false, true},
        {"file9.jp2", 768, 512, 24, false, true},  // palette box
    };
    const bool magick = HaveImageMagick();
    for (const ConformanceCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = SharedDirectory() + "/conformance/jpeg2000/" + c.file;
        imaging::Image image;
        ASSERT_TRUE(ReadFile(path, image)) << image.LastError();
        EXPECT_EQ(image.Width(), c.width);
        EXPECT_EQ(image.Height(), c.height);
        EXPECT_EQ(image.BitsPerPixel(), c.depth);
        EXPECT_EQ(image.AlphaIsValid(), c.alpha);
        EXPECT_EQ(image.settings.formatCode, std::string(c.file).ends_with(".jp2") ? imaging::IMAGE_FORMAT_JP2
                                                                                   : imaging::IMAGE_FORMAT_JPC);
        if (c.depth == 8) {
            EXPECT_TRUE(image.IsGrayScale());
        }
        if (!magick || !c.likeMagick) continue;
        Picture expected;
        ASSERT_TRUE(MagickPicture(path, expected));
        // file5 (restricted ICC), file7 (RGB ICC), file8 (grey ICC): the reference shows the stored samples.
        const std::vector<uint8_t> icc = IccOfJp2(testing_support::ReadBytes(path));
        if (!icc.empty()) ThroughProfile(icc, c.depth == 8, expected);
        const Picture got = PictureOf(image);
        ASSERT_EQ(got.width, expected.width);
        ASSERT_EQ(got.height, expected.height);
        // file7's 16-bit samples are brought to 8 bits before its profile, as
        // ImageMagick's are, each rounding its own way: a level apart can be
        // three after the profile's steepest curves.
        EXPECT_LE(LargestDifference(got, expected), icc.empty() ? 1 : 3);
    }
}

TEST(Jpeg2000Read, FixturesLikeImageMagick) {
    if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
    const struct {
        const char* file;
        int depth;
        bool alpha;
        int tolerance;
    } cases[] = {
        {"grey16.jp2", 8, false, 1},     // 16-bit grey brought to 8 bits, rounded
        {"rgba.jp2", 24, true, 0},       // the fourth component is alpha
        {"rgb-lossy.j2k", 24, false, 0}, // irreversible transform at 1:8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        imaging::Image image;
        ASSERT_TRUE(ReadFile(Fixture(c.file), image)) << image.LastError();
        EXPECT_EQ(image.BitsPerPixel(), c.depth);
        EXPECT_EQ(image.AlphaIsValid(), c.alpha);
        Picture expected;
        ASSERT_TRUE(MagickPicture(Fixture(c.file), expected));
        const Picture got = PictureOf(image);
        ASSERT_EQ(got.width, expected.width);
        ASSERT_EQ(got.height, expected.height);
        EXPECT_LE(LargestDifference(got, expected), c.tolerance);
    }
}

// Code streams made from raw samples whose decoded values are known.
TEST(Jpeg2000Read, KnownSamples) {
    struct Case {
        const char* file;
        int depth;
        Rgba (*expected)(uint32_t x, uint32_t y);
    } cases[] = {
        // signed 8-bit grey x * 8 - 128 + y, offset by 128
        {"signed-grey.j2k", 8, [](uint32_t x, uint32_t y) { const uint8_t v = uint8_t(x * 8 + y); return Rgba{v, v, v, 255}; }},
        // 4-bit grey (x + y) mod 16 scaled to 8 bits
        {"grey4.j2k", 8, [](uint32_t x, uint32_t y) { const uint8_t v = uint8_t(((x + y) & 15) * 17); return Rgba{v, v, v, 255}; }},
        // Y 128 with chroma at half resolution, Cb 128, Cr 200: sYCC to RGB
        {"ycc-subsampled.j2k", 24, [](uint32_t, uint32_t) { return Rgba{229, 77, 128, 255}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        imaging::Image image;
        ASSERT_TRUE(ReadFile(Fixture(c.file), image)) << image.LastError();
        EXPECT_EQ(image.BitsPerPixel(), c.depth);
        ASSERT_EQ(image.Width(), 16u);
        ASSERT_EQ(image.Height(), 8u);
        const Picture got = PictureOf(image);
        for (uint32_t y = 0; y < 8; ++y) {
            for (uint32_t x = 0; x < 16; ++x) {
                ASSERT_EQ(got.pixels[y * 16 + x], c.expected(x, y)) << x << "," << y;
            }
        }
    }
}

TEST(Jpeg2000Read, DetectionRecordsJp2AndCodeStream) {
    const struct {
        const char* file;
        int32_t code;
    } cases[] = {{"rgba.jp2", imaging::IMAGE_FORMAT_JP2}, {"rgb-lossy.j2k", imaging::IMAGE_FORMAT_JPC}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = ReadBytes(Fixture(c.file));
        imaging::Image image;
        ASSERT_TRUE(imaging::DecodeBytes(bytes.data(), bytes.size(), image)) << image.LastError();
        EXPECT_EQ(image.settings.formatCode, c.code);
    }
}

TEST(Jpeg2000Read, RefusesOtherContent) {
    const std::string text = "A text file that mentions jP2 and FF4F.\n";
    const std::vector<uint8_t> signatureOnly = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    const std::vector<uint8_t> socOnly = {0xFF, 0x4F, 0xFF, 0x51};
    const std::vector<uint8_t> socWithoutSiz = {0xFF, 0x4F, 0xFF, 0x52, 0, 12, 0, 0, 0, 1, 1, 5, 3, 3, 0, 0};
    const std::vector<uint8_t> tiff = ReadBytes(SourceDirectory() + "/tests/fixtures/tiff/palette2-lzw.tif");
    for (const auto& bytes : {std::vector<uint8_t>(text.begin(), text.end()), signatureOnly, socOnly, socWithoutSiz,
                              tiff, std::vector<uint8_t>{}}) {
        imaging::Image image;
        EXPECT_FALSE(imaging::jpeg2000::Read({bytes.data(), bytes.size()}, image));
        EXPECT_FALSE(image.IsValid());
        EXPECT_FALSE(image.LastError().empty());
    }
}

void PutBe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (24 - 8 * i));
}

TEST(Jpeg2000Read, RefusesAHugeDeclaredSizeBeforeDecoding) {
    // SIZ: Xsiz and Ysiz at 8 and 12, XTsiz and YTsiz at 24 and 28.
    std::vector<uint8_t> bytes = ReadBytes(Fixture("rgb-lossy.j2k"));
    ASSERT_GT(bytes.size(), 40u);
    for (size_t at : {8, 12, 24, 28}) PutBe32(bytes, at, 100000);
    imaging::Image image;
    EXPECT_FALSE(imaging::jpeg2000::Read({bytes.data(), bytes.size()}, image));
    EXPECT_FALSE(image.IsValid());
}

// Damage: cuts and flipped bytes are refused or decoded, never a fault.
TEST(Jpeg2000Read, SurvivesDamagedFiles) {
    for (const char* name : {"rgba.jp2", "rgb-lossy.j2k", "ycc-subsampled.j2k", "grey16.jp2"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> original = ReadBytes(Fixture(name));
        ASSERT_FALSE(original.empty());
        testing_support::ExpectDamagedCopiesHandled(
            original,
            {.cutStep = 1 + original.size() / 61, .rounds = 120, .changes = 3, .keep = 12, .seed = 777},
            imaging::jpeg2000::Read);
    }
}

}  // namespace

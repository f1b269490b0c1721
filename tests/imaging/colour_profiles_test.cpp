// Pictures that carry a colour profile come out as Little CMS renders them
// in sRGB (relative colorimetric), within one level, whatever reads them;
// pictures in sRGB, or with a profile that cannot be used, come out as the
// file stores them.
#include <gtest/gtest.h>

#include <jpeglib.h>
#if !defined(_WIN32)
#include <jxl/encode.h>  // the Windows build's libjxl is the decoder alone
#endif
#include <lcms2.h>

#include <csetjmp>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "imaging/codecs/jxl.h"
#include "imaging/image_object.h"
#include "imaging/colour/srgb_transform.h"
#include "imaging/colour/transform_cache.h"
#include "imaging/image.h"
#include "support/test_support.h"

namespace {

using imaging::Image;

// The pattern tools/make-colour-fixtures writes: 16 x 16 pixels, top row first.
constexpr uint32_t kSide = 16;
void PatternColour(uint32_t i, uint8_t rgb[3]) {
    rgb[0] = uint8_t(i * 37), rgb[1] = uint8_t(i * 91 + 40), rgb[2] = uint8_t(i * 173 + 90);
}
void PatternCmyk(uint32_t i, uint8_t cmyk[4]) {
    cmyk[0] = uint8_t(i * 53), cmyk[1] = uint8_t(i * 97 + 20), cmyk[2] = uint8_t(i * 139 + 60), cmyk[3] = uint8_t(i * 29);
}

std::string Fixture(const std::string& name) {
    return testing_support::SourceDirectory() + "/tests/fixtures/colour/" + name;
}

bool DecodeFixture(const std::string& name, Image& image) {
    const std::vector<uint8_t> bytes = testing_support::ReadBytes(Fixture(name));
    return !bytes.empty() && imaging::DecodeBytes(bytes.data(), bytes.size(), image);
}

enum class Kind { Colour, Grey, Cmyk };

// The samples as the file stores them: 3 (RGB), 1 (grey) or 4 (CMYK) a
// pixel, and whether CMYK is stored inverted (Adobe's JPEGs).
struct Stored {
    std::vector<uint8_t> samples;
    bool inverted = false;
};

struct JpegError {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

// A JPEG's samples as libjpeg decodes them, no colour step.
bool DecodeJpegSamples(const std::vector<uint8_t>& file, Kind kind, Stored& stored) {
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = [](j_common_ptr common) { longjmp(reinterpret_cast<JpegError*>(common->err)->jump, 1); };
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = kind == Kind::Cmyk ? JCS_CMYK : kind == Kind::Grey ? JCS_GRAYSCALE : JCS_RGB;
    stored.inverted = kind == Kind::Cmyk && info.saw_Adobe_marker;
    jpeg_start_decompress(&info);
    const size_t stride = size_t(info.output_width) * info.output_components;
    stored.samples.assign(stride * info.output_height, 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = stored.samples.data() + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

Stored StoredSamples(const std::string& name, Kind kind) {
    Stored stored;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0) {
        EXPECT_TRUE(DecodeJpegSamples(testing_support::ReadBytes(Fixture(name)), kind, stored));
        return stored;
    }
    for (uint32_t i = 0; i < kSide * kSide; ++i) {
        uint8_t rgb[3], cmyk[4];
        PatternColour(i, rgb);
        PatternCmyk(i, cmyk);
        if (kind == Kind::Grey) stored.samples.push_back(uint8_t(i));
        if (kind == Kind::Colour) stored.samples.insert(stored.samples.end(), rgb, rgb + 3);
        if (kind == Kind::Cmyk) stored.samples.insert(stored.samples.end(), cmyk, cmyk + 4);
    }
    return stored;
}

// Little CMS's own rendering of the stored samples in sRGB, RGB a pixel.
std::vector<uint8_t> LittleCmsRendering(const std::string& profileName, Kind kind, const Stored& stored) {
    const std::vector<uint8_t> icc = testing_support::ReadBytes(Fixture(profileName));
    cmsHPROFILE source = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const cmsUInt32Number format = kind == Kind::Grey   ? TYPE_GRAY_8
                                   : kind == Kind::Cmyk ? (stored.inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8)
                                                        : TYPE_RGB_8;
    cmsHTRANSFORM transform =
        source ? cmsCreateTransform(source, format, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0) : nullptr;
    const size_t pixels = stored.samples.size() / (kind == Kind::Grey ? 1 : kind == Kind::Cmyk ? 4 : 3);
    std::vector<uint8_t> rgb(pixels * 3);
    if (transform) cmsDoTransform(transform, stored.samples.data(), rgb.data(), cmsUInt32Number(pixels));
    EXPECT_TRUE(transform) << profileName;
    if (transform) cmsDeleteTransform(transform);
    if (source) cmsCloseProfile(source);
    cmsCloseProfile(srgb);
    return rgb;
}

TEST(ColourProfiles, TaggedPicturesComeOutAsLittleCmsRendersThem) {
    struct Case {
        const char* file;
        const char* profile;
        Kind kind;
    };
    const Case cases[] = {
        {"adobe-rgb.jpg", "adobe-rgb.icc", Kind::Colour},
        {"prophoto.jpg", "prophoto.icc", Kind::Colour},
        {"display-p3.jpg", "display-p3.icc", Kind::Colour},
        {"display-p3-three-chunks.jpg", "display-p3.icc", Kind::Colour},  // chunks stored 3, 1, 2
        {"cmyk.jpg", "cmyk.icc", Kind::Cmyk},                               // Adobe's inverted CMYK
        {"grey-gamma22.jpg", "grey-gamma22.icc", Kind::Grey},
        {"adobe-rgb.png", "adobe-rgb.icc", Kind::Colour},
        {"prophoto.png", "prophoto.icc", Kind::Colour},
        {"display-p3.png", "display-p3.icc", Kind::Colour},
        {"grey-gamma22.png", "grey-gamma22.icc", Kind::Grey},
        {"adobe-rgb.tif", "adobe-rgb.icc", Kind::Colour},
        {"prophoto.tif", "prophoto.icc", Kind::Colour},
        {"display-p3.tif", "display-p3.icc", Kind::Colour},
        {"cmyk.tif", "cmyk.icc", Kind::Cmyk},
        {"grey-gamma22.tif", "grey-gamma22.icc", Kind::Grey},
        {"adobe-rgb-v5.bmp", "adobe-rgb.icc", Kind::Colour},  // PROFILE_EMBEDDED
        {"adobe-rgb.jp2", "adobe-rgb.icc", Kind::Colour},     // colr method 2
        {"grey-gamma22.jp2", "grey-gamma22.icc", Kind::Grey},
        // Today's formats: grey through its profile, a linear nclx transfer
        // with sRGB's own primaries.
        {"grey-linear.jxl", "grey-linear.icc", Kind::Grey},
        {"grey-linear-icc.avif", "grey-linear.icc", Kind::Grey},
        {"grey-linear-icc.heic", "grey-linear.icc", Kind::Grey},  // HEVC 4:0:0, lossless
        {"linear-bt709.avif", "linear-srgb.icc", Kind::Colour},  // nclx 1/8/0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Image image;
        ASSERT_TRUE(DecodeFixture(c.file, image)) << image.LastError();
        ASSERT_EQ(image.Width(), kSide);
        ASSERT_EQ(image.Height(), kSide);
        // Grey stays 8-bit grey with its ramp.
        ASSERT_EQ(image.BitsPerPixel(), c.kind == Kind::Grey ? 8 : 24);
        if (c.kind == Kind::Grey) {
            EXPECT_TRUE(image.IsGrayScale());
        }
        const Stored stored = StoredSamples(c.file, c.kind);
        const std::vector<uint8_t> expected = LittleCmsRendering(c.profile, c.kind, stored);
        int worst = 0, changed = 0;
        for (uint32_t y = 0; y < kSide; ++y) {
            const uint8_t* row = image.TopDownRow(y);
            for (uint32_t x = 0; x < kSide; ++x) {
                const uint8_t* want = expected.data() + 3 * (y * kSide + x);
                for (int ch = 0; ch < 3; ++ch) {
                    const int got = c.kind == Kind::Grey ? row[x] : row[3 * x + 2 - ch];
                    // Grey: sRGB's neutral levels are its green.
                    const int wanted = c.kind == Kind::Grey ? want[1] : want[ch];
                    worst = std::max(worst, std::abs(got - wanted));
                    if (c.kind != Kind::Cmyk) {
                        const int storedLevel = c.kind == Kind::Grey ? stored.samples[y * kSide + x]
                                                                     : stored.samples[3 * (y * kSide + x) + ch];
                        changed += std::abs(got - storedLevel) > 1;
                    }
                }
            }
        }
        EXPECT_LE(worst, 1);
        if (c.kind != Kind::Cmyk) {
            EXPECT_GT(changed, 0) << "the profile changes nothing";
        }
    }
}

// 12-bit samples go through the profile from their 16-bit form, as exact as
// 8-bit ones: Little CMS's unoptimised rendering of the same samples.
TEST(ColourProfiles, TwelveBitSamplesAreTransformedFromSixteenBits) {
    Image image;
    ASSERT_TRUE(DecodeFixture("display-p3-12bit.avif", image)) << image.LastError();  // nclx 12/13/0, lossless
    ASSERT_EQ(image.BitsPerPixel(), 24);
    const std::vector<uint8_t> icc = testing_support::ReadBytes(Fixture("display-p3.icc"));
    cmsHPROFILE source = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = cmsCreateTransform(source, TYPE_RGB_16, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                                 cmsFLAGS_NOOPTIMIZE);
    ASSERT_TRUE(transform);
    int worst = 0;
    for (uint32_t i = 0; i < kSide * kSide; ++i) {
        uint8_t rgb[3], want[3];
        PatternColour(i, rgb);
        uint16_t wide[3];
        for (int c = 0; c < 3; ++c) {
            // The encoder's 12 bits of the 16-bit pattern, widened back.
            const unsigned twelve = (unsigned(rgb[c]) * 257 * 4095 + 32767) / 65535;
            wide[c] = uint16_t((twelve * 65535 + 2047) / 4095);
        }
        cmsDoTransform(transform, wide, want, 1);
        const uint8_t* got = image.TopDownRow(i / kSide) + 3 * (i % kSide);
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(got[2 - c]) - int(want[c])));
    }
    EXPECT_LE(worst, 1);
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
}

#if !defined(_WIN32)
// A lossless CMYK JPEG XL as libjxl makes one: cyan, magenta and yellow
// in the colour channels, the black ink in an extra channel, a CMYK profile.
std::vector<uint8_t> CmykJpegXl() {
    const std::vector<uint8_t> icc = testing_support::ReadBytes(Fixture("cmyk.icc"));
    std::unique_ptr<JxlEncoder, void (*)(JxlEncoder*)> encoder(JxlEncoderCreate(nullptr), JxlEncoderDestroy);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = info.ysize = kSide;
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    info.num_extra_channels = 1;
    info.uses_original_profile = JXL_TRUE;
    JxlExtraChannelInfo black;
    JxlEncoderInitExtraChannelInfo(JXL_CHANNEL_BLACK, &black);
    black.bits_per_sample = 8;
    std::vector<uint8_t> inks, key;
    for (uint32_t i = 0; i < kSide * kSide; ++i) {
        uint8_t cmyk[4];
        PatternCmyk(i, cmyk);
        inks.insert(inks.end(), cmyk, cmyk + 3);
        key.push_back(cmyk[3]);
    }
    const JxlPixelFormat colours = {3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    const JxlPixelFormat one = {1, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    if (JxlEncoderSetBasicInfo(encoder.get(), &info) != JXL_ENC_SUCCESS ||
        JxlEncoderSetExtraChannelInfo(encoder.get(), 0, &black) != JXL_ENC_SUCCESS ||
        JxlEncoderSetICCProfile(encoder.get(), icc.data(), icc.size()) != JXL_ENC_SUCCESS) {
        return {};
    }
    JxlEncoderFrameSettings* frame = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
    if (JxlEncoderSetFrameLossless(frame, JXL_TRUE) != JXL_ENC_SUCCESS ||
        JxlEncoderAddImageFrame(frame, &colours, inks.data(), inks.size()) != JXL_ENC_SUCCESS ||
        JxlEncoderSetExtraChannelBuffer(frame, &one, key.data(), key.size(), 0) != JXL_ENC_SUCCESS) {
        return {};
    }
    JxlEncoderCloseInput(encoder.get());
    std::vector<uint8_t> out(4096);
    uint8_t* next = out.data();
    size_t room = out.size();
    JxlEncoderStatus status;
    while ((status = JxlEncoderProcessOutput(encoder.get(), &next, &room)) == JXL_ENC_NEED_MORE_OUTPUT) {
        const size_t used = size_t(next - out.data());
        out.resize(out.size() * 2);
        next = out.data() + used;
        room = out.size() - used;
    }
    if (status != JXL_ENC_SUCCESS) return {};
    out.resize(size_t(next - out.data()));
    return out;
}

// Its black would be lost (every ink at its colour channels alone: black
// shown as white), so the picture is refused instead.
TEST(ColourProfiles, ACmykJpegXlIsRefusedRatherThanShownWithoutItsBlack) {
    const std::vector<uint8_t> file = CmykJpegXl();
    ASSERT_FALSE(file.empty());
    Image image;
    EXPECT_FALSE(imaging::jxl::Read(imaging::ByteSource{file.data(), file.size()}, image));
    EXPECT_NE(image.LastError().find("CMYK"), std::string::npos) << image.LastError();
}
#endif

std::vector<uint8_t> PixelsOf(const Image& image) {
    return std::vector<uint8_t>(image.Dib(), image.Dib() + image.DibSize());
}

// Each file against its untagged twin (or, for the PNG and TIFF ones, the
// pattern itself), byte for byte.
TEST(ColourProfiles, SrgbAndUnusableProfilesLeaveThePictureAsStored) {
    struct Case {
        const char* file;
        const char* twin;
        const char* why;
    };
    const Case cases[] = {
        {"srgb.jpg", "untagged.jpg", "Little CMS's own sRGB"},
        {"broken.jpg", "untagged.jpg", "a profile cut short"},
        {"display-p3-chunk-missing.jpg", "untagged.jpg", "chunk 2 of 3 missing"},
        {"display-p3-chunk-repeated.jpg", "untagged.jpg", "chunk 2 of 3 twice"},
        {"srgb.png", "untagged.png", "Little CMS's own sRGB"},
        {"broken.png", "untagged.png", "a profile cut short"},
        {"adobe-rgb-srgb-chunk.png", "untagged.png", "an sRGB chunk beside the profile"},
        {"adobe-rgb-bad-crc.png", "untagged.png", "iCCP with a damaged CRC"},
        {"srgb.tif", "untagged.png", "Little CMS's own sRGB"},
        {"broken.tif", "untagged.png", "a profile cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.why);
        Image image, twin;
        ASSERT_TRUE(DecodeFixture(c.file, image)) << image.LastError();
        ASSERT_TRUE(DecodeFixture(c.twin, twin)) << twin.LastError();
        EXPECT_TRUE(PixelsOf(image) == PixelsOf(twin));
    }
    // An RGB profile on grey samples does not fit them: the levels stay.
    Image grey;
    ASSERT_TRUE(DecodeFixture("adobe-rgb-on-grey.png", grey)) << grey.LastError();
    ASSERT_EQ(grey.BitsPerPixel(), 8);
    for (uint32_t i = 0; i < kSide * kSide; ++i) EXPECT_EQ(grey.TopDownRow(i / kSide)[i % kSide], i);
}

// A run builds one transform a profile, whatever number of pictures carry it.
TEST(ColourProfiles, ARunMakesOneTransformAProfile) {
    imaging::TransformCache cache;
    {
        imaging::TransformCacheScope scope(cache);
        for (const char* file : {"adobe-rgb.jpg", "adobe-rgb.png", "adobe-rgb.tif", "display-p3.jpg",
                                 "display-p3-three-chunks.jpg", "display-p3.png", "untagged.jpg"}) {
            Image image;
            ASSERT_TRUE(DecodeFixture(file, image)) << file;
        }
    }
    EXPECT_EQ(cache.size(), 2u);  // Adobe RGB and Display P3, both on bitmap rows
}

}  // namespace

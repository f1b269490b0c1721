// The colour transform's own tables against Little CMS: the same bytes for
// every 8-bit colour of matrix-and-curves spaces.
#include <gtest/gtest.h>

#include <libheif/heif.h>

#include <memory>
#include <string>
#include <vector>

#include "imaging/colour/srgb_transform.h"
#include "support/test_support.h"

namespace {

// 32-bit x86 builds without SSE2 maths keep Little CMS for every colour.
#if defined(__i386__) && !defined(__SSE2_MATH__)
constexpr bool kTables = false;
#else
constexpr bool kTables = true;
#endif

// The ICC profile of a HEIF fixture, as the reader takes it.
std::vector<uint8_t> IccOf(const std::string& fixture) {
    const std::vector<uint8_t> file =
        testing_support::ReadBytes(testing_support::SourceDirectory() + "/tests/fixtures/modern/" + fixture);
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
    heif_image_handle* raw = nullptr;
    if (file.empty() ||
        heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr).code !=
            heif_error_Ok ||
        heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok) {
        return {};
    }
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(raw, heif_image_handle_release);
    std::vector<uint8_t> icc(heif_image_handle_get_raw_color_profile_size(handle.get()));
    if (icc.empty() || heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code != heif_error_Ok) {
        return {};
    }
    return icc;
}

imaging::ColourSpace Primaries(double rx, double ry, double gx, double gy, double bx, double by, int transfer) {
    imaging::ColourSpace colour;
    colour.hasPrimaries = true;
    colour.red[0] = rx, colour.red[1] = ry;
    colour.green[0] = gx, colour.green[1] = gy;
    colour.blue[0] = bx, colour.blue[1] = by;
    colour.white[0] = 0.3127, colour.white[1] = 0.3290;
    colour.transfer = transfer;
    return colour;
}

struct SpaceCase {
    const char* name;
    imaging::ColourSpace colour;
    imaging::ColourSamples samples;  // Rgb, Rgba or Bgr (a bitmap row's order)
    int step;  // every step-th value of each channel (1: all 2^24 colours)
};

TEST(SrgbTransform, OwnTablesGiveLittleCmsBytesForEveryColour) {
    imaging::ColourSpace p3File;
    p3File.icc = IccOf("heic-p3.heic");
    ASSERT_FALSE(p3File.icc.empty());
    imaging::ColourSpace adobeRgb;
    adobeRgb.icc = testing_support::ReadBytes(testing_support::SourceDirectory() + "/tests/fixtures/colour/adobe-rgb.icc");
    ASSERT_FALSE(adobeRgb.icc.empty());
    using imaging::ColourSamples;
    const SpaceCase cases[] = {
        {"Display P3 ICC profile (heic-p3.heic)", p3File, ColourSamples::Rgb, 1},
        {"Adobe RGB ICC profile (a98)", adobeRgb, ColourSamples::Rgb, 1},
        {"Adobe RGB on a bitmap's rows (a JPEG's)", adobeRgb, ColourSamples::Bgr, 1},
        {"the same with alpha", p3File, ColourSamples::Rgba, 3},
        {"P3 primaries, sRGB transfer (nclx 12/13)", Primaries(0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 13),
         ColourSamples::Rgb, 3},
        {"the same on a bitmap's rows", Primaries(0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 13),
         ColourSamples::Bgr, 3},
        {"BT.2020 primaries, BT.709 transfer (nclx 9/1)", Primaries(0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 1),
         ColourSamples::Rgb, 3},
        {"BT.601 primaries, gamma 2.8 (nclx 5/5)", Primaries(0.64, 0.33, 0.29, 0.60, 0.15, 0.06, 5),
         ColourSamples::Rgba, 5},
    };
    for (const SpaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const imaging::SrgbTransform transform(c.colour, c.samples, true);
        ASSERT_TRUE(transform);
        ASSERT_EQ(transform.HasOwnTables(), kTables);
        const bool alpha = c.samples == ColourSamples::Rgba;
        const size_t samples = alpha ? 4 : 3;
        // A row of every blue (and a varying alpha) for each red and green.
        std::vector<uint8_t> row(256 * samples), theirs(256 * 3), ours(256 * 3);
        size_t differences = 0;
        for (int r = 0; r < 256; r += c.step) {
            for (int g = 0; g < 256; g += c.step) {
                for (int b = 0; b < 256; ++b) {
                    uint8_t* p = row.data() + samples * size_t(b);
                    p[0] = uint8_t(r), p[1] = uint8_t(g), p[2] = uint8_t(b);
                    if (alpha) p[3] = uint8_t(r ^ b);
                }
                transform.RunLittleCms(row.data(), theirs.data(), 256);
                transform.Run(row.data(), ours.data(), 256);
                differences += theirs != ours;
            }
        }
        EXPECT_EQ(differences, 0u);
    }
}

// A JPEG's or BMP's rows go through in place, in BGR order, and rows of
// any length: the pixels past the last group of four or 32 too, and rows
// of several chunks of 256 (each read whole before it is written).
TEST(SrgbTransform, BgrRowsInPlaceGiveLittleCmsBytesToTheirLastPixel) {
    imaging::ColourSpace adobeRgb;
    adobeRgb.icc = testing_support::ReadBytes(testing_support::SourceDirectory() + "/tests/fixtures/colour/adobe-rgb.icc");
    const imaging::SrgbTransform transform(adobeRgb, imaging::ColourSamples::Bgr, true);
    ASSERT_TRUE(transform);
    ASSERT_EQ(transform.HasOwnTables(), kTables);
    size_t differences = 0;
    for (const uint32_t pixels : {1u, 3u, 4u, 5u, 255u, 600u}) {
        for (int r = 0; r < 256; r += 5) {
            for (int g = 0; g < 256; g += 5) {
                std::vector<uint8_t> row(pixels * 3), theirs(pixels * 3);
                for (uint32_t x = 0; x < pixels; ++x) {
                    row[3 * x + 2] = uint8_t(r), row[3 * x + 1] = uint8_t(g), row[3 * x] = uint8_t(255 - x * 7);
                }
                transform.RunLittleCms(row.data(), theirs.data(), pixels);
                transform.Run(row.data(), row.data(), pixels);
                differences += row != theirs;
            }
        }
    }
    EXPECT_EQ(differences, 0u);
}

// Spaces that are sRGB, or that Little CMS does not take through its
// matrix-and-curves path, get no transform or none of the tables.
TEST(SrgbTransform, OtherSpacesKeepLittleCms) {
    struct Case {
        const char* name;
        imaging::ColourSpace colour;
        bool eightBit;
        bool transform, tables;
    };
    const Case cases[] = {
        {"no profile", imaging::ColourSpace{}, true, false, false},
        {"sRGB primaries and transfer", Primaries(0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 13), true, false, false},
        {"P3 from 16-bit samples", Primaries(0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 13), false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const imaging::SrgbTransform transform(c.colour, imaging::ColourSamples::Rgb, c.eightBit);
        EXPECT_EQ(bool(transform), c.transform);
        EXPECT_EQ(transform.HasOwnTables(), c.tables);
    }
}

}  // namespace

// The HEIF and AVIF readers' own libde265 and dav1d decoders against
// libheif's plugins for the same libraries: every file decodes to the same
// planes, byte for byte, whatever the decoders' thread count.
#include <gtest/gtest.h>

#include <libheif/heif.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "imaging/codecs/heif_decoders.h"
#include "support/test_support.h"

using testing_support::ReadBytes;

namespace {

namespace hc = imaging::heif_container;

struct Decoded {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<uint8_t> samples;  // every plane's rows, one after another
};

// The primary image as libheif gives it in its own colour space (RGB planes,
// or grey), decoded by the decoder called `decoderId`.
Decoded Decode(const std::vector<uint8_t>& file, const char* decoderId) {
    Decoded result;
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
    if (heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr).code !=
        heif_error_Ok) {
        return result;
    }
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return result;
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(rawHandle,
                                                                                   heif_image_handle_release);
    std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(heif_decoding_options_alloc(),
                                                                                     heif_decoding_options_free);
    options->decoder_id = decoderId;
    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_undefined, heif_chroma_undefined,
                          options.get()).code != heif_error_Ok) {
        return result;
    }
    std::unique_ptr<heif_image, void (*)(const heif_image*)> picture(rawImage, heif_image_release);
    for (heif_channel channel : {heif_channel_R, heif_channel_G, heif_channel_B, heif_channel_Y,
                                 heif_channel_Alpha}) {
        if (!heif_image_has_channel(picture.get(), channel)) continue;
        int stride = 0;
        const uint8_t* plane = heif_image_get_plane_readonly(picture.get(), channel, &stride);
        const int width = heif_image_get_width(picture.get(), channel);
        const int height = heif_image_get_height(picture.get(), channel);
        const int bytes = (heif_image_get_bits_per_pixel(picture.get(), channel) + 7) / 8;
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = plane + size_t(stride) * size_t(y);
            result.samples.insert(result.samples.end(), row, row + size_t(width) * size_t(bytes));
        }
    }
    result.width = heif_image_get_primary_width(picture.get());
    result.height = heif_image_get_primary_height(picture.get());
    result.ok = !result.samples.empty();
    return result;
}

struct DecoderCase {
    const char* file;       // under the source folder
    const char* libheifs;   // the id of libheif's plugin for its coding
    const char* ours;
    bool optional;          // a conformance sample, skipped where the samples are missing
};

// HEVC (4:2:0, 4:0:0, lossless 4:4:4, alpha) and AV1 (4:2:0, 4:4:4 10 bits,
// 4:0:0, a grid, alpha, an irot and imir) fixtures, the HEIF photograph of
// the conformance samples and their 10-bit AVIF.
const DecoderCase kDecoderCases[] = {
    {"tests/fixtures/modern/heic-rgb.heic", "libde265", hc::kHevcDecoderId, false},
    {"tests/fixtures/modern/heic-alpha.heic", "libde265", hc::kHevcDecoderId, false},
    {"tests/fixtures/modern/heic-lossless.heic", "libde265", hc::kHevcDecoderId, false},
    {"tests/fixtures/modern/heic-p3.heic", "libde265", hc::kHevcDecoderId, false},
    {"tests/fixtures/modern/heic-grey.heic", "libde265", hc::kHevcDecoderId, false},
    {"tests/fixtures/modern/avif-rgb.avif", "dav1d", hc::kAv1DecoderId, false},
    {"tests/fixtures/modern/avif-rgb-10bit-444.avif", "dav1d", hc::kAv1DecoderId, false},
    {"tests/fixtures/modern/avif-alpha.avif", "dav1d", hc::kAv1DecoderId, false},
    {"tests/fixtures/modern/avif-grey.avif", "dav1d", hc::kAv1DecoderId, false},
    {"tests/fixtures/modern/avif-grid.avif", "dav1d", hc::kAv1DecoderId, false},
    {"tests/fixtures/modern/avif-irot-imir.avif", "dav1d", hc::kAv1DecoderId, false},
    {"../shared/conformance/modern-samples/pillow_heif/tests/images/heif_other/arrow.heic", "libde265",
     hc::kHevcDecoderId, true},
    {"../shared/conformance/modern-samples/link-u-avif-sample-images/fox.profile0.10bpc.yuv420.avif", "dav1d",
     hc::kAv1DecoderId, true},
};

TEST(HeifDecoders, OurDecodersGiveLibheifsPlanesOnAnyThreadCount) {
    hc::InitialiseLibheif();
    for (const DecoderCase& c : kDecoderCases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> file = ReadBytes(testing_support::SourceDirectory() + "/" + c.file);
        if (file.empty() && c.optional) continue;
        ASSERT_FALSE(file.empty());
        const Decoded theirs = Decode(file, c.libheifs);
        ASSERT_TRUE(theirs.ok);
        for (unsigned threads : {1u, 2u, 5u}) {
            SCOPED_TRACE(threads);
            const hc::DecoderThreads scope(threads);
            const Decoded ours = Decode(file, c.ours);
            ASSERT_TRUE(ours.ok);
            EXPECT_EQ(ours.width, theirs.width);
            EXPECT_EQ(ours.height, theirs.height);
            EXPECT_TRUE(ours.samples == theirs.samples);
        }
    }
}

// Damaged streams: ours read, or refuse, what libheif's plugins do, to the
// same planes (and without fault under the sanitizers): files cut short and
// files with bytes flipped, of HEVC and of AV1.
TEST(HeifDecoders, DamagedStreamsGoAsWithLibheifsDecoders) {
    hc::InitialiseLibheif();
    for (const DecoderCase& c : {kDecoderCases[0], kDecoderCases[5]}) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> file = ReadBytes(testing_support::SourceDirectory() + "/" + c.file);
        ASSERT_FALSE(file.empty());
        std::vector<std::vector<uint8_t>> damaged;
        for (size_t cut : {file.size() / 2, file.size() * 9 / 10, file.size() - 1}) {
            damaged.emplace_back(file.begin(), file.begin() + std::ptrdiff_t(cut));
        }
        for (size_t step = 7; step < 200; step += 31) {
            damaged.push_back(file);
            for (size_t at = file.size() / 3; at < file.size(); at += step) damaged.back()[at] ^= 0x5a;
        }
        // One byte of the coded data at a time, near its end, where a
        // decoder still gives a picture.
        for (size_t back = 2; back < std::min<size_t>(600, file.size()); back += 37) {
            damaged.push_back(file);
            damaged.back()[file.size() - back] ^= 0x21;
        }
        const hc::DecoderThreads scope(3);
        for (size_t d = 0; d < damaged.size(); ++d) {
            SCOPED_TRACE(d);
            const Decoded theirs = Decode(damaged[d], c.libheifs), ours = Decode(damaged[d], c.ours);
            EXPECT_EQ(ours.ok, theirs.ok);
            EXPECT_TRUE(ours.samples == theirs.samples);
        }
    }
}

}  // namespace

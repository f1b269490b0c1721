#include "imaging/colour/image_colour.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "imaging/colour/transform_cache.h"
#include "imaging/parallel.h"

namespace imaging {

namespace {

// The rows in bands on the cores no other work holds (a transform costs
// about as much as decoding), as the modern readers place theirs.
void ConvertRows(Image& image, const SrgbTransform& transform) {
    const uint32_t width = image.Width(), height = image.Height();
    const uint64_t pixels = uint64_t(width) * height;
    const CoreShare cores(pixels >= (uint64_t(1) << 18) ? std::min(CoreCount(), 64u) : 1u);
    constexpr uint32_t kBandRows = 16;
    std::atomic<uint32_t> nextBand{0};
    RunOnThreads(cores.threads(), [&] {
        for (;;) {
            const uint64_t first = uint64_t(nextBand.fetch_add(1)) * kBandRows;
            if (first >= height) return;
            const uint32_t last = uint32_t(std::min<uint64_t>(height, first + kBandRows));
            for (uint32_t y = uint32_t(first); y < last; ++y) {
                uint8_t* row = image.StoredRow(y);
                transform.Run(row, row, width);
            }
        }
    });
}

}  // namespace

void ConvertToSrgb(Image& image, const ColourSpace& colour, bool grey) {
    if (!image.IsValid() || (colour.icc.empty() && !colour.hasPrimaries)) return;
    const int bits = image.BitsPerPixel();
    if (bits == 24) {
        if (grey) return;
        const auto transform = SrgbTransformFor(colour, ColourSamples::Bgr, true);
        if (!*transform) return;
        ConvertRows(image, *transform);
        if (image.settings.transparencyIndex != -1) {
            // The colour that stands for transparent moves with the pixels.
            RgbQuad& key = image.settings.transparentColor;
            uint8_t bgr[3] = {key.blue, key.green, key.red};
            transform->Run(bgr, bgr, 1);
            key.blue = bgr[0], key.green = bgr[1], key.red = bgr[2];
        }
        return;
    }
    if (bits > 8) return;
    const uint32_t entries = std::min<uint32_t>(image.PaletteEntries() ? image.PaletteEntries() : 1u << bits,
                                                1u << bits);
    RgbQuad* palette = image.Palette();
    if (grey) {
        const auto transform = SrgbTransformFor(colour, ColourSamples::Grey, true);
        if (!*transform) return;
        uint8_t levels[256], all[256];
        for (int v = 0; v < 256; ++v) all[v] = uint8_t(v);
        transform->Run(all, levels, 256);
        if (bits == 8 && entries == 256 && image.IsGrayScale() && image.settings.transparencyIndex == -1) {
            // Each pixel is its level: the levels change, the ramp stays.
            // (A transparent level keeps its entry apart: the entries change.)
            const uint32_t width = image.Width();
            for (uint32_t y = 0; y < image.Height(); ++y) {
                uint8_t* row = image.StoredRow(y);
                for (uint32_t x = 0; x < width; ++x) row[x] = levels[row[x]];
            }
            return;
        }
        for (uint32_t i = 0; i < entries; ++i) {
            RgbQuad& entry = palette[i];
            if (entry.red != entry.green || entry.green != entry.blue) return;  // not a grey palette
        }
        for (uint32_t i = 0; i < entries; ++i) {
            RgbQuad& entry = palette[i];
            entry.red = entry.green = entry.blue = levels[entry.green];
        }
        return;
    }
    const auto transform = SrgbTransformFor(colour, ColourSamples::Bgr, true);
    if (!*transform) return;
    uint8_t bgr[256 * 3];
    for (uint32_t i = 0; i < entries; ++i) {
        bgr[3 * i] = palette[i].blue, bgr[3 * i + 1] = palette[i].green, bgr[3 * i + 2] = palette[i].red;
    }
    transform->Run(bgr, bgr, entries);
    for (uint32_t i = 0; i < entries; ++i) {
        palette[i].blue = bgr[3 * i], palette[i].green = bgr[3 * i + 1], palette[i].red = bgr[3 * i + 2];
    }
}

}  // namespace imaging

/*
 * Brings a bitmap, or rows still being decoded, into sRGB in place, with 8-bit transforms taken
 * from the cache. ConvertToSrgb picks its route by depth: the pixels of a 24-bit bitmap, the
 * levels of a full grey ramp, otherwise the palette alone, so that indexed pixels keep their
 * values. A transform that tests false ends the work before anything is written.
 */
#include "imaging/colour/image_colour.h"

#include <algorithm>
#include <cstdint>

#include "imaging/colour/transform_cache.h"

namespace imaging {

SrgbRows::SrgbRows(const ColourSpace& colour, bool grey)
    : transform_(SrgbTransformFor(colour, grey ? ColourSamples::Grey : ColourSamples::Bgr, true)) {}

void ConvertToSrgb(Image& image, const ColourSpace& colour, bool grey) {
    // A transfer without primaries is not enough to convert anything.
    if (!image.IsValid() || (colour.icc.empty() && !colour.hasPrimaries)) return;
    const int bits = image.BitsPerPixel();
    if (bits == 24) {
        if (grey) return;
        const SrgbRows rows(colour, false);
        if (!rows) return;
        // On the reader's thread: the colour step starts none of its own.
        const uint32_t width = image.Width();
        for (uint32_t y = 0; y < image.Height(); ++y) rows.Convert(image.StoredRow(y), width);
        if (image.settings.transparencyIndex != -1) {
            // The colour that stands for transparent moves with the pixels.
            RgbQuad& key = image.settings.transparentColor;
            uint8_t bgr[3] = {key.blue, key.green, key.red};
            // Through the same transform as the rows, so a pixel that equalled the key before
            // still equals it after.
            rows.Convert(bgr, 1);
            key.blue = bgr[0], key.green = bgr[1], key.red = bgr[2];
        }
        return;
    }
    if (bits > 8) return;
    // A palette count of zero stands for a full one, 16 entries at 4 bits; the cap, at most 256,
    // keeps the buffers below large enough.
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
        // All entries are checked before one changes, so a coloured entry leaves the palette whole
        // instead of half converted.
        for (uint32_t i = 0; i < entries; ++i) {
            RgbQuad& entry = palette[i];
            if (entry.red != entry.green || entry.green != entry.blue) return;  // not a grey palette
        }
        for (uint32_t i = 0; i < entries; ++i) {
            RgbQuad& entry = palette[i];
            // Looked up by the entry's own level, not its index: entry 0 of a ramp from white to
            // black takes levels[255].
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

// Decodes the bytes, writes the picture to every target format that takes
// it, and reads each written file back with the program's own reader: the
// picture read back must be the one that was written. A mismatch aborts, so
// the fuzzer keeps the input that shows it.
//   BMP, PNG: every pixel's colour; PNG its transparency too.
//   GIF: what the writer wrote after the colour reduction (palette colours
//        of the indices, the transparent index).
//   ICO (up to 255 pixels a side): colours, and transparency as the icon
//        holds it (alpha in 32 bits, else the 1-bit mask).
//   JPG: lossy, so it need only read back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "imaging/byte_sink.h"
#include "imaging/codecs/registry.h"
#include "imaging/formats.h"
#include "imaging/image.h"
#include "imaging/image_object.h"
#include "imaging/quantizer.h"
#include "imaging/reduction.h"

namespace {

struct Rgba {
    uint8_t red, green, blue, alpha;
};

// Which of the ways an image holds transparency a file keeps.
struct Transparency {
    bool alphaLayer = true;
    bool paletteAlpha = true;  // the palette's reserved bytes, when the image says they are alpha
    // The transparent index stands for its colour: every entry of that colour
    // is transparent (the icon writer's mask), not only that index.
    bool keyByColour = false;
};

// The colour and opacity of every pixel, top row first, whatever the way the
// image holds them: bits per pixel, palette, alpha layer, transparent index
// or colour, alpha in the palette's reserved bytes. An index past the palette
// reads as black, as the writers fill the rest of a table.
std::vector<Rgba> PixelsOf(const imaging::Image& image, Transparency kept = {}) {
    const uint32_t width = image.Width(), height = image.Height();
    const int bits = image.BitsPerPixel();
    const imaging::RgbQuad* palette = image.Palette();
    const uint32_t entries = image.PaletteEntries();
    const imaging::ImageSettings& settings = image.settings;
    std::vector<Rgba> pixels(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = image.TopDownRow(y);
        const uint32_t storedY = height - 1 - y;
        for (uint32_t x = 0; x < width; ++x) {
            Rgba colour{0, 0, 0, 255};
            if (bits == 24) {
                colour = Rgba{row[3 * x + 2], row[3 * x + 1], row[3 * x], 255};
                const imaging::RgbQuad& key = settings.transparentColor;
                if (settings.transparencyIndex != -1 && key.red == colour.red && key.green == colour.green &&
                    key.blue == colour.blue) {
                    colour.alpha = 0;
                }
            } else {
                uint32_t index = 0;
                if (bits == 8) index = row[x];
                else if (bits == 4) index = (x & 1) ? row[x / 2] & 0x0F : row[x / 2] >> 4;
                else index = (row[x / 8] >> (7 - x % 8)) & 1;
                const bool paletteAlpha = kept.paletteAlpha && settings.paletteHasAlpha;
                if (index < entries) {
                    const imaging::RgbQuad& entry = palette[index];
                    colour = Rgba{entry.red, entry.green, entry.blue, paletteAlpha ? entry.reserved : uint8_t(255)};
                }
                const int32_t key = settings.transparencyIndex;
                if (kept.keyByColour) {
                    if (key >= 0 && uint32_t(key) < entries && index < entries) {
                        const imaging::RgbQuad& keyColour = palette[key];
                        if (keyColour.red == colour.red && keyColour.green == colour.green &&
                            keyColour.blue == colour.blue) {
                            colour.alpha = 0;
                        }
                    }
                } else if (key >= 0 && index == uint32_t(key)) {
                    colour.alpha = 0;
                }
            }
            if (kept.alphaLayer && image.AlphaIsValid()) {
                const uint8_t alpha = image.Alpha()[size_t(storedY) * width + x];
                if (alpha < colour.alpha) colour.alpha = alpha;
            }
            pixels[size_t(y) * width + x] = colour;
        }
    }
    return pixels;
}

enum class Keeps { Colour, ColourAndAlpha, ColourAndMask };

void Mismatch(const char* format, uint32_t x, uint32_t y, const Rgba& wrote, const Rgba& read) {
    std::fprintf(stderr, "round trip through %s: pixel (%u, %u) wrote %u,%u,%u,%u read %u,%u,%u,%u\n", format, x, y,
                 wrote.red, wrote.green, wrote.blue, wrote.alpha, read.red, read.green, read.blue, read.alpha);
    abort();
}

void Compare(const char* format, const imaging::Image& written, const imaging::Image& read, Keeps keeps,
             Transparency kept = {}) {
    if (read.Width() != written.Width() || read.Height() != written.Height()) {
        std::fprintf(stderr, "round trip through %s: wrote %ux%u read %ux%u\n", format, written.Width(),
                     written.Height(), read.Width(), read.Height());
        abort();
    }
    const std::vector<Rgba> wrote = PixelsOf(written, kept), back = PixelsOf(read);
    for (size_t i = 0; i < wrote.size(); ++i) {
        Rgba expected = wrote[i];
        switch (keeps) {
            case Keeps::Colour: expected.alpha = 255; break;
            case Keeps::ColourAndAlpha: break;
            case Keeps::ColourAndMask: expected.alpha = expected.alpha == 0 ? 0 : 255; break;
        }
        const Rgba& got = back[i];
        if (got.red != expected.red || got.green != expected.green || got.blue != expected.blue ||
            got.alpha != expected.alpha) {
            Mismatch(format, uint32_t(i % written.Width()), uint32_t(i / written.Width()), expected, got);
        }
    }
}

// Writes `image` as `formatCode` into memory and reads it back with the
// reader of that format; false when the writer refuses the image.
bool WriteAndReadBack(imaging::Image& image, int32_t formatCode, imaging::Image& back) {
    const imaging::Codec* codec = imaging::CodecForFormat(formatCode);
    imaging::MemorySink sink;
    if (!codec->write(image, sink) || !sink.Flush()) return false;
    if (!imaging::Decode(imaging::ByteSource{sink.bytes.data(), sink.bytes.size()}, formatCode, back)) {
        std::fprintf(stderr, "round trip through %s: the written file does not read back: %s\n", codec->name,
                     back.LastError().c_str());
        abort();
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    imaging::Image image;
    if (!imaging::DecodeBytes(data, size, image)) return 0;
    // Large pictures only slow the fuzzer down; their readers have targets of their own.
    if (uint64_t(image.Width()) * image.Height() > 1 << 16) return 0;

    struct Trip {
        int32_t formatCode;
        Keeps keeps;
        Transparency kept;
    };
    const bool iconSized = image.Width() <= 255 && image.Height() <= 255;
    const bool iconAlpha = image.BitsPerPixel() == 24 && image.AlphaIsValid();
    const Trip trips[] = {
        {imaging::IMAGE_FORMAT_BMP, Keeps::Colour, {}},
        {imaging::IMAGE_FORMAT_PNG, Keeps::ColourAndAlpha, {}},
        {imaging::IMAGE_FORMAT_ICO, iconAlpha ? Keeps::ColourAndAlpha : Keeps::ColourAndMask,
         Transparency{true, true, true}},
    };
    for (const Trip& trip : trips) {
        if (trip.formatCode == imaging::IMAGE_FORMAT_ICO && !iconSized) continue;
        imaging::Image back;
        if (WriteAndReadBack(image, trip.formatCode, back)) {
            Compare(imaging::CodecForFormat(trip.formatCode)->name, image, back, trip.keeps, trip.kept);
        }
    }
    {
        imaging::Image back;
        WriteAndReadBack(image, imaging::IMAGE_FORMAT_JPG, back);
    }

    // GIF takes 8 bits or fewer: a deeper picture is reduced first, as the batch run does.
    if (image.BitsPerPixel() > 8) {
        imaging::CQuantizer quantizer;
        quantizer.Create(256, 7);
        if (!quantizer.ProcessImage(image.Dib())) return 0;
        std::vector<imaging::RgbQuad> palette(256);
        quantizer.SetColorTable(palette);
        if (!imaging::DecreaseBpp(image, 8, false, &palette, 256)) return 0;
    }
    imaging::Image back;
    if (WriteAndReadBack(image, imaging::IMAGE_FORMAT_GIF, back)) {
        // The writer keeps the transparent index alone, not the alpha layer.
        Compare("GIF", image, back, Keeps::ColourAndMask, Transparency{false, false, false});
    }
    return 0;
}

/*
 * Turns a decoder's rows into the stored bitmap. PlacePicture checks the size and layout, settles
 * orientation and colour transform, creates the image, then converts row by row on several
 * threads. Each row takes one of two paths: 8-bit samples without premultiplied alpha go straight
 * through, while others are widened to 16 bits, unmultiplied if needed and narrowed at the end.
 * Both paths fill one scratch row of colour followed by alpha, which PlaceStoredRow puts where the
 * orientation wants it. Resolution and format code are set last, once every row is in place.
 */
#include "imaging/codecs/decoded_picture.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "imaging/codecs/jpeg_exif.h"
#include "imaging/colour/image_colour.h"
#include "imaging/colour/transform_cache.h"
#include "imaging/orientation.h"
#include "imaging/parallel.h"

namespace imaging {

namespace {

// A sample scaled to 16 bits, rounded.
struct Widen {
    explicit Widen(int bits) : maximum((1u << bits) - 1) {}
    uint16_t operator()(unsigned value) const {
        // Samples of 9 to 15 bits arrive in 16-bit words, so a stray high bit could exceed the
        // maximum; unclamped, the result would wrap in the 16-bit cast.
        if (value > maximum) value = maximum;
        // Half the maximum is added so that the division rounds. With 10 bits the maximum is 1023,
        // and 512 gives (33553920 + 511) / 1023 = 32800.
        return uint16_t((uint64_t(value) * 65535 + maximum / 2) / maximum);
    }
    unsigned maximum;
};

// 16 bits to 8, as 16-bit PNG samples are brought down.
inline uint8_t Narrow(unsigned value) {
    // Undoes an 8-bit Widen exactly: 128 widens to 32896, and (32896 * 255 + 32895) >> 16 is 128
    // again. 65535 gives 255, so the cast loses nothing.
    return static_cast<uint8_t>((value * 255 + 32895) >> 16);
}

// Row `y` of the picture's samples interleaved: the row itself, or the
// planes' rows put together in `scratch` (width x channels bytes).
const uint8_t* InterleavedRow(const DecodedPicture& picture, uint32_t y, uint8_t* scratch) {
    // planes[0] alone decides the layout. Interleaved rows are returned in place, so `scratch` may
    // be null for them.
    if (!picture.planes[0]) return picture.pixels + picture.stride * y;
    const int channels = picture.channels;
    for (int c = 0; c < channels; ++c) {
        const uint8_t* plane = picture.planes[c] + picture.planeStrides[c] * y;
        // Each plane starts at its own channel offset and writes every `channels`-th byte, so the
        // passes fill the row without overlapping.
        uint8_t* out = scratch + c;
        for (uint32_t x = 0; x < picture.width; ++x) out[size_t(x) * channels] = plane[x];
    }
    return scratch;
}

// Row `y` of the picture as 16-bit samples, `channels` a pixel, alpha unmultiplied.
void WidenRow(const DecodedPicture& picture, uint32_t y, uint8_t* planarScratch, uint16_t* out) {
    const uint8_t* row = InterleavedRow(picture, y, planarScratch);
    const size_t samples = size_t(picture.width) * picture.channels;
    const Widen widen(picture.bits);
    if (picture.bits <= 8) {
        for (size_t i = 0; i < samples; ++i) out[i] = widen(row[i]);
    } else {
        for (size_t i = 0; i < samples; ++i) {
            uint16_t v;
            // The copy reads the two bytes in the machine's order without needing `row` to be
            // aligned for 16-bit access.
            std::memcpy(&v, row + 2 * i, 2);
            out[i] = widen(v);
        }
    }
    // Only 2 and 4 channels carry alpha, and it is the last one; other pictures are finished here
    // even when flagged as premultiplied.
    if (!picture.premultiplied || (picture.channels != 2 && picture.channels != 4)) return;
    const int colours = picture.channels - 1;
    for (uint32_t x = 0; x < picture.width; ++x) {
        uint16_t* p = out + size_t(x) * picture.channels;
        const unsigned alpha = p[colours];
        for (int c = 0; c < colours; ++c) {
            // Zero alpha would divide by zero, so such pixels become black. A colour greater than
            // its alpha is held at 65535. Colour 16448 under alpha 32896 gives (16448 * 65535 +
            // 16448) / 32896 = 32768, about half of full scale.
            p[c] = alpha == 0 ? 0 : uint16_t(std::min(65535u, (unsigned(p[c]) * 65535 + alpha / 2) / alpha));
        }
    }
}

int RoundDotsPerInch(double dotsPerInch) {
    // Written as a negated comparison so that NaN is refused too. The result 0 tells the caller
    // that there is no usable value.
    if (!(dotsPerInch >= 1) || dotsPerInch > 100000) return 0;
    return int(dotsPerInch + 0.5);
}

}  // namespace

bool PictureAllowed(uint64_t width, uint64_t height, int channels) {
    // Alpha is not counted in the depth: grey with alpha is judged as 8 bits and RGBA as 24,
    // matching what PlacePicture creates.
    return DimensionsAllowed(width, height, channels <= 2 ? 8 : 24);
}

bool PlacePicture(const DecodedPicture& picture, int32_t formatCode, Image& image) {
    const uint32_t width = picture.width, height = picture.height;
    // Planes are accepted only for 8-bit colour, because InterleavedRow gathers them one byte a
    // sample.
    if (!PictureAllowed(width, height, picture.channels) || picture.bits < 8 || picture.bits > 16 ||
        (picture.planes[0] && (picture.bits != 8 || picture.channels < 3))) {
        return image.Fail("图像尺寸无效或过大");
    }
    const bool grey = picture.channels <= 2;
    const bool hasAlpha = picture.channels == 2 || picture.channels == 4;
    const jpeg::ExifFacts exif = picture.exif ? jpeg::ParseExif(picture.exif, picture.exifSize) : jpeg::ExifFacts{};
    const int orientation = picture.exifOrientation ? exif.orientation : picture.orientation;
    const bool swap = OrientationSwapsSides(orientation);

    // Samples of 8 bits that need no unmultiplying go from the decoder's rows
    // straight into the bitmap rows.
    const bool direct = picture.bits == 8 && !picture.premultiplied;
    const ColourSamples kind = grey ? (hasAlpha ? ColourSamples::GreyAlpha : ColourSamples::Grey)
                                    : (hasAlpha ? ColourSamples::Rgba : ColourSamples::Rgb);
    // Any code other than the three tested is named as JPEG XL.
    const char* format = formatCode == IMAGE_FORMAT_WEBP   ? "WebP"
                         : formatCode == IMAGE_FORMAT_HEIF ? "HEIF"
                         : formatCode == IMAGE_FORMAT_AVIF ? "AVIF"
                                                           : "JPEG XL";
    if (!ColourStepUsable(picture.colour, format, image)) return false;
    // The shared pointer keeps the transform alive for the threads that use the reference below.
    // `direct` is passed along because Run gets 8-bit rows on that path and 16-bit rows on the
    // other.
    const std::shared_ptr<const SrgbTransform> ownTransform = SrgbTransformFor(picture.colour, kind, direct);
    const SrgbTransform& transform = *ownTransform;
    // The bitmap is created with its final, upright sides, while the conversion below keeps
    // counting in stored width and height.
    if (!image.Create(swap ? height : width, swap ? width : height, grey ? 8 : 24)) return false;
    if (grey) image.SetGrayPalette();
    if (hasAlpha && !image.AlphaAllocate()) {
        image.FreeBitmap();
        return image.Fail("内存不足");
    }

    // Rows are converted in bands on the cores that no other work holds
    // (colour transforms cost as much as decoding); each thread has its own
    // scratch rows, and every row (or column, when the sides are exchanged)
    // of the bitmap is one thread's.
    const uint64_t pixelCount = uint64_t(width) * height;
    // Below 262144 pixels, such as 512 x 512, one thread does all the work.
    const CoreShare cores(pixelCount >= (uint64_t(1) << 18) ? std::min(CoreCount(), 64u) : 1u);
    const unsigned threads = cores.threads();
    const size_t samples = size_t(width) * picture.channels;
    struct Scratch {
        std::unique_ptr<uint16_t[]> wide;
        std::unique_ptr<uint8_t[]> row;
        std::unique_ptr<uint8_t[]> planar;
    };
    std::vector<Scratch> scratch(threads);
    for (Scratch& each : scratch) {
        // All scratch memory is obtained before any thread starts, so a failure can still free the
        // bitmap and be reported from here.
        each.wide.reset(direct ? nullptr : new (std::nothrow) uint16_t[samples]);
        each.row.reset(new (std::nothrow) uint8_t[size_t(width) * 4]);
        each.planar.reset(picture.planes[0] ? new (std::nothrow) uint8_t[samples] : nullptr);
        if ((!direct && !each.wide) || !each.row || (picture.planes[0] && !each.planar)) {
            image.FreeBitmap();
            return image.Fail("内存不足");
        }
    }
    const int channels = picture.channels;
    auto convertRow = [&](uint32_t y, Scratch& own) {
        uint8_t* colourRow = own.row.get();
        // Alpha begins after three bytes a pixel even for grey pictures, whose colour part then
        // fills only the first third of that space.
        uint8_t* alphaRow = own.row.get() + size_t(width) * 3;
        if (direct) {
            const uint8_t* in = InterleavedRow(picture, y, own.planar.get());
            // A transform that tests false leaves the samples' values as they are; only the
            // channel order or depth changes.
            if (transform) {
                transform.Run(in, colourRow, width);
            } else if (grey) {
                for (uint32_t x = 0; x < width; ++x) colourRow[x] = in[size_t(x) * channels];
            } else {
                for (uint32_t x = 0; x < width; ++x) {
                    const uint8_t* p = in + size_t(x) * channels;
                    // The bitmap stores blue first, so red and blue change places.
                    colourRow[3 * x] = p[2];
                    colourRow[3 * x + 1] = p[1];
                    colourRow[3 * x + 2] = p[0];
                }
            }
            if (hasAlpha) {
                for (uint32_t x = 0; x < width; ++x) alphaRow[x] = in[size_t(x) * channels + channels - 1];
            }
        } else {
            WidenRow(picture, y, own.planar.get(), own.wide.get());
            const uint16_t* in = own.wide.get();
            if (transform) {
                transform.Run(in, colourRow, width);
            } else if (grey) {
                for (uint32_t x = 0; x < width; ++x) colourRow[x] = Narrow(in[size_t(x) * channels]);
            } else {
                for (uint32_t x = 0; x < width; ++x) {
                    const uint16_t* p = in + size_t(x) * channels;
                    colourRow[3 * x] = Narrow(p[2]);
                    colourRow[3 * x + 1] = Narrow(p[1]);
                    colourRow[3 * x + 2] = Narrow(p[0]);
                }
            }
            if (hasAlpha) {
                for (uint32_t x = 0; x < width; ++x) alphaRow[x] = Narrow(in[size_t(x) * channels + channels - 1]);
            }
        }
        PlaceStoredRow(image, orientation, width, height, y, colourRow, hasAlpha ? alphaRow : nullptr);
    };
    constexpr uint32_t kBandRows = 16;
    std::atomic<unsigned> nextThread{0};
    std::atomic<uint32_t> nextBand{0};
    RunOnThreads(threads, [&] {
        // Each run of this body claims its own scratch entry, so it must not be started more than
        // `threads` times.
        Scratch& own = scratch[nextThread.fetch_add(1)];
        for (;;) {
            // Threads take the next free band until none is left. With height 40 the bands start
            // at 0, 16 and 32, the last having 8 rows; a start of 48 ends the thread. The product
            // is 64-bit so that it cannot wrap round to an earlier row.
            const uint64_t first = uint64_t(nextBand.fetch_add(1)) * kBandRows;
            if (first >= height) return;
            const uint32_t last = uint32_t(std::min<uint64_t>(height, first + kBandRows));
            for (uint32_t y = uint32_t(first); y < last; ++y) convertRow(y, own);
        }
    });

    int x = 0, y = 0;
    if (exif.hasResolution) {
        x = RoundDotsPerInch(exif.xDotsPerInch);
        y = RoundDotsPerInch(exif.yDotsPerInch);
    }
    // One unusable axis discards both, so a value from the file is never paired with a default.
    if (x == 0 || y == 0) x = y = kDefaultDotsPerInch;
    // The resolution is given for the stored sides, so it turns with them.
    if (swap) std::swap(x, y);
    image.SetResolution(x, y);
    image.settings.formatCode = formatCode;
    return true;
}

}  // namespace imaging

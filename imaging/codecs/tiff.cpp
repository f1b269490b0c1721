#include "imaging/codecs/tiff.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/codecs/tiff_library.h"
#include "imaging/codecs/tiff_rows.h"
#include "imaging/colour/image_colour.h"
#include "imaging/colour/transform_cache.h"
#include "imaging/orientation.h"

namespace imaging::tiff {

namespace {

// The rows that the RGBA interface renders at once: enough for a strip or a
// row of tiles, never the whole picture of a large file.
constexpr uint64_t kRgbaBandLimit = uint64_t(64) << 20;

// The file in memory as libtiff's client procedures see it.
struct MemoryFile {
    const uint8_t* data;
    uint64_t size;
    uint64_t position = 0;
};

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t count) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (count <= 0 || file->position >= file->size) return 0;
    const uint64_t available = file->size - file->position;
    const uint64_t taken = std::min<uint64_t>(available, static_cast<uint64_t>(count));
    std::memcpy(buffer, file->data + file->position, static_cast<size_t>(taken));
    file->position += taken;
    return static_cast<tmsize_t>(taken);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = file->position;
    else if (whence == SEEK_END) base = file->size;
    else if (whence != SEEK_SET) return static_cast<toff_t>(-1);
    // toff_t is unsigned; an offset that wraps past zero is a seek before the start.
    const uint64_t target = base + offset;
    if (whence != SEEK_SET && target < base && static_cast<int64_t>(offset) >= 0) return static_cast<toff_t>(-1);
    file->position = target;
    return target;
}

int CloseProc(thandle_t) {
    return 0;
}

toff_t SizeProc(thandle_t handle) {
    return static_cast<MemoryFile*>(handle)->size;
}

// Handing libtiff the buffer itself spares it a copy of every strip. It only
// reads through the mapping: strips that need bit reversal are copied first.
int MapProc(thandle_t handle, void** base, toff_t* size) {
    auto* file = static_cast<MemoryFile*>(handle);
    *base = const_cast<uint8_t*>(file->data);
    *size = file->size;
    return 1;
}

void UnmapProc(thandle_t, void*, toff_t) {}

// The messages of one open file; the first error wins over later ones and over warnings.
struct Messages {
    char text[kLastErrorCapacity + 1] = {};
    bool haveError = false;
};

void Record(Messages& messages, bool error, const char* module, const char* format, va_list arguments) {
    if (messages.haveError || (!error && messages.text[0])) return;
    int prefix = std::snprintf(messages.text, sizeof messages.text, "TIFF: %s%s", module ? module : "",
                               module ? ": " : "");
    if (prefix < 0) prefix = 0;
    if (static_cast<size_t>(prefix) < sizeof messages.text - 1) {
        std::vsnprintf(messages.text + prefix, sizeof messages.text - prefix, format, arguments);
    }
    messages.haveError = error;
}

int ErrorProc(TIFF*, void* user, const char* module, const char* format, va_list arguments) {
    Record(*static_cast<Messages*>(user), true, module, format, arguments);
    return 1;
}

int WarningProc(TIFF*, void* user, const char* module, const char* format, va_list arguments) {
    Record(*static_cast<Messages*>(user), false, module, format, arguments);
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tif) const { Tiff().TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFree {
    void operator()(TIFFOpenOptions* options) const { Tiff().TIFFOpenOptionsFree(options); }
};

bool HasSignature(ByteSource source) {
    if (source.size < 8) return false;
    const uint8_t* b = source.data;
    const bool little = b[0] == 'I' && b[1] == 'I';
    const bool big = b[0] == 'M' && b[1] == 'M';
    if (!little && !big) return false;
    const uint16_t version = little ? uint16_t(b[2] | b[3] << 8) : uint16_t(b[2] << 8 | b[3]);
    if (version == 42) return true;
    if (version != 43 || source.size < 16) return false;
    // BigTIFF: the offset size is 8 and the next field 0.
    const uint16_t offsetSize = little ? uint16_t(b[4] | b[5] << 8) : uint16_t(b[4] << 8 | b[5]);
    const uint16_t zero = little ? uint16_t(b[6] | b[7] << 8) : uint16_t(b[6] << 8 | b[7]);
    return offsetSize == 8 && zero == 0;
}

// Sample `index` of a row. libtiff hands 16, 24 and 32-bit samples over in the
// machine's byte order; other widths stay a bit stream, most significant bit first.
uint32_t SampleAt(const uint8_t* row, uint64_t index, unsigned bits) {
    switch (bits) {
        case 8: return row[index];
        case 16: { uint16_t v; std::memcpy(&v, row + 2 * index, 2); return v; }
        case 32: { uint32_t v; std::memcpy(&v, row + 4 * index, 4); return v; }
        case 24: {
            const uint8_t* p = row + 3 * index;
            uint32_t v = 0;
            std::memcpy(&v, p, 3);  // the machine is little-endian: the low three bytes
            return v;
        }
        default: {
            const uint64_t bit = index * bits;
            uint32_t v = 0;
            for (unsigned taken = 0; taken < bits; ++taken) {
                const uint64_t at = bit + taken;
                v = v << 1 | ((row[at >> 3] >> (7 - (at & 7))) & 1);
            }
            return v;
        }
    }
}

// A sample of `bits` bits scaled to 0..255, rounded.
struct Scale {
    explicit Scale(unsigned bits) : maximum(bits >= 32 ? 0xFFFFFFFFull : (uint64_t(1) << bits) - 1) {}
    uint8_t operator()(uint32_t value) const {
        if (maximum == 255) return static_cast<uint8_t>(value);
        return static_cast<uint8_t>((uint64_t(value) * 255 + maximum / 2) / maximum);
    }
    uint64_t maximum;
};

// Associated alpha: the colours were multiplied by alpha; the layer holds them unmultiplied.
uint8_t Unassociate(uint8_t colour, uint8_t alpha) {
    if (alpha == 0) return 0;
    return static_cast<uint8_t>(std::min(255u, (unsigned(colour) * 255 + alpha / 2) / alpha));
}

void PutIndex(uint8_t* row, uint32_t x, int depth, uint8_t value) {
    if (depth == 8) {
        row[x] = value;
    } else if (depth == 4) {
        uint8_t& byte = row[x >> 1];
        byte = (x & 1) ? uint8_t((byte & 0xF0) | (value & 0x0F)) : uint8_t((byte & 0x0F) | value << 4);
    } else {
        const uint8_t mask = uint8_t(0x80 >> (x & 7));
        row[x >> 3] = value ? uint8_t(row[x >> 3] | mask) : uint8_t(row[x >> 3] & ~mask);
    }
}

bool IsAlpha(const Layout& layout, uint16_t colourSamples) {
    if (layout.samplesPerPixel <= colourSamples || layout.extraSamples == 0) return false;
    // libtiff's own rule: an unspecified extra sample of a colour image is taken as alpha.
    return layout.alphaKind == EXTRASAMPLE_ASSOCALPHA || layout.alphaKind == EXTRASAMPLE_UNASSALPHA ||
           (layout.alphaKind == EXTRASAMPLE_UNSPECIFIED && colourSamples >= 3);
}

// The layouts decoded here without libtiff's RGBA interface, so that grey and
// palette pages keep their depth and deep samples are rounded, not truncated.
enum class Direct { None, Grey, Palette, Rgb, Cmyk };

Direct DirectKind(TIFF* tif, const Layout& layout) {
    if (layout.sampleFormat != SAMPLEFORMAT_UINT && layout.sampleFormat != SAMPLEFORMAT_VOID) return Direct::None;
    const unsigned bits = layout.bitsPerSample;
    const bool usualBits = bits >= 1 && (bits <= 16 || bits == 24 || bits == 32);
    if (!usualBits) return Direct::None;
    switch (layout.photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            return layout.samplesPerPixel - layout.extraSamples == 1 ? Direct::Grey : Direct::None;
        case PHOTOMETRIC_PALETTE:
            return layout.samplesPerPixel - layout.extraSamples == 1 && bits <= 16 ? Direct::Palette : Direct::None;
        case PHOTOMETRIC_RGB:
            return layout.samplesPerPixel - layout.extraSamples == 3 ? Direct::Rgb : Direct::None;
        case PHOTOMETRIC_SEPARATED: {
            uint16_t inkSet = INKSET_CMYK;
            Tiff().TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
            return inkSet == INKSET_CMYK && layout.samplesPerPixel - layout.extraSamples == 4 ? Direct::Cmyk
                                                                                            : Direct::None;
        }
        default:
            return Direct::None;
    }
}

int DirectDepth(Direct kind, const Layout& layout) {
    const unsigned bits = layout.bitsPerSample;
    if (kind == Direct::Rgb || kind == Direct::Cmyk) return 24;
    if (kind == Direct::Palette) return bits <= 8 ? RoundDepth(bits) : 24;
    // Grey: 1 and 4 bits stay; 2 bits take the 4-bit ramp; the rest 8 bits.
    if (bits == 1) return 1;
    if (bits == 2 || bits == 4) return 4;
    return 8;
}

// Where the decoded rows of the page go. Rows come in file order; with the
// Orientation tag at 1 each is decoded straight into its bitmap row (and
// alpha row), otherwise into a row of its own that is then placed upright.
class UprightRows {
public:
    explicit UprightRows(const Layout& layout) : layout_(layout) {}

    // Makes the bitmap at the upright size, and the alpha layer when asked.
    bool Start(Image& image, int depth, bool alpha) {
        image_ = &image;
        const bool swap = OrientationSwapsSides(layout_.orientation);
        if (!image.Create(swap ? layout_.height : layout_.width, swap ? layout_.width : layout_.height, depth)) {
            return false;
        }
        // Every row writes all of its alpha bytes.
        if (alpha && !image.AlphaAllocate()) return false;
        asStored_ = layout_.orientation < 2 || layout_.orientation > 8;
        if (!asStored_) {
            row_.assign(static_cast<size_t>(RowStride(layout_.width, depth)), 0);
            if (alpha) alphaRow_.assign(layout_.width, 0);
        }
        return true;
    }
    uint8_t* Row(uint32_t y) { return asStored_ ? image_->TopDownRow(y) : row_.data(); }
    uint8_t* AlphaRow(uint32_t y) {
        if (!image_->AlphaIsValid()) return nullptr;
        return asStored_ ? image_->Alpha() + size_t(layout_.height - 1 - y) * layout_.width : alphaRow_.data();
    }
    // Row `y`, once filled, goes to its upright place.
    void Place(uint32_t y) {
        if (asStored_) return;
        PlaceStoredRow(*image_, layout_.orientation, layout_.width, layout_.height, y, row_.data(),
                       alphaRow_.empty() ? nullptr : alphaRow_.data());
    }

private:
    const Layout& layout_;
    Image* image_ = nullptr;
    bool asStored_ = true;
    std::vector<uint8_t> row_, alphaRow_;
};

// The page's ICC profile tag, empty without one.
ColourSpace ColourOf(TIFF* tif) {
    ColourSpace colour;
    uint32_t size = 0;
    void* data = nullptr;
    if (Tiff().TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &data) && data && size > 0) {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        colour.icc.assign(bytes, bytes + size);
    }
    return colour;
}

bool ReadDirect(TIFF* tif, const Layout& layout, Direct kind, ByteSource file, Image& image,
                Messages& messages, const ColourSpace& colour) {
    const int depth = DirectDepth(kind, layout);
    const unsigned bits = layout.bitsPerSample;
    const uint16_t colourSamples = kind == Direct::Rgb ? 3 : kind == Direct::Cmyk ? 4 : 1;
    const bool alpha = IsAlpha(layout, colourSamples);
    const bool associated = alpha && layout.alphaKind != EXTRASAMPLE_UNASSALPHA;
    const bool invert = layout.photometric == PHOTOMETRIC_MINISWHITE;
    const uint32_t maximum = bits >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << bits) - 1;

    // The colour map: three arrays of 2^bits 16-bit entries.
    uint16_t *mapRed = nullptr, *mapGreen = nullptr, *mapBlue = nullptr;
    std::vector<RgbQuad> colours;
    if (kind == Direct::Palette) {
        if (!Tiff().TIFFGetField(tif, TIFFTAG_COLORMAP, &mapRed, &mapGreen, &mapBlue)) {
            return image.Fail(messages.text[0] ? messages.text : "TIFF: 调色板图像没有 ColorMap");
        }
        const size_t entries = size_t(1) << bits;
        // Old writers stored 8-bit values in the 16-bit map; libtiff's RGBA interface keeps them.
        bool eightBit = true;
        for (size_t i = 0; i < entries && eightBit; ++i) {
            eightBit = mapRed[i] < 256 && mapGreen[i] < 256 && mapBlue[i] < 256;
        }
        auto to8 = [eightBit](uint16_t v) {
            return eightBit ? uint8_t(v) : uint8_t((uint32_t(v) * 255 + 32767) / 65535);
        };
        colours.resize(entries);
        for (size_t i = 0; i < entries; ++i) {
            colours[i] = RgbQuad{to8(mapBlue[i]), to8(mapGreen[i]), to8(mapRed[i]), 0};
        }
    }

    if (!DimensionsAllowed(layout.width, layout.height, depth)) return image.Fail("TIFF: 图像尺寸无效或过大");
    const char* why = nullptr;
    const std::unique_ptr<RowSource> source = OpenRowSource(tif, layout, file, why);
    if (!source) {
        if (why) return image.Fail(why);
        return image.Fail(messages.text[0] ? messages.text : "TIFF: 不支持的条带或瓦片布局");
    }
    RowSource& rows = *source;
    UprightRows upright(layout);
    if (!upright.Start(image, depth, alpha)) return false;
    if (kind == Direct::Palette && depth < 24) {
        std::copy(colours.begin(), colours.end(), image.Palette());
    } else if (kind == Direct::Grey) {
        image.SetGrayPalette();
    }

    // CMYK through its profile: the inks of a row as 8-bit samples, then sRGB.
    std::shared_ptr<const SrgbTransform> cmykTransform;
    std::vector<uint8_t> inks;
    if (kind == Direct::Cmyk && !colour.icc.empty()) {
        cmykTransform = SrgbTransformFor(colour, ColourSamples::Cmyk, true);
        if (!*cmykTransform) cmykTransform.reset();
        else inks.resize(size_t(layout.width) * 4);
    }

    const Scale scale(bits);
    const uint16_t planes = rows.Planes();
    const uint16_t spp = layout.samplesPerPixel;
    const uint8_t* plane[5] = {};
    // Sample s of pixel x in the current row.
    auto sample = [&](uint32_t x, uint16_t s) -> uint32_t {
        return planes == 1 ? SampleAt(plane[0], uint64_t(x) * spp + s, bits) : SampleAt(plane[s], x, bits);
    };

    // Bilevel, 4 and 8-bit grey and palette rows are already DIB rows: leftmost
    // pixel in the high bits. Min-is-white grey only needs its bits inverted.
    const bool rowsAsStored = planes == 1 && spp == 1 && !alpha && bits == unsigned(depth) &&
                              (kind == Direct::Palette || kind == Direct::Grey);
    const uint64_t usedBits = uint64_t(layout.width) * bits;
    const size_t usedBytes = static_cast<size_t>((usedBits + 7) / 8);
    const uint8_t lastByteMask = usedBits % 8 ? uint8_t(0xFF << (8 - usedBits % 8)) : uint8_t(0xFF);

    for (uint32_t y = 0; y < layout.height; ++y) {
        if (!rows.Row(y, plane)) return image.Fail(messages.text[0] ? messages.text : "TIFF: 图像数据损坏");
        uint8_t* out = upright.Row(y);
        if (rowsAsStored) {
            std::memcpy(out, plane[0], usedBytes);
            if (invert) {
                for (size_t i = 0; i < usedBytes; ++i) out[i] = uint8_t(~out[i]);
            }
            out[usedBytes - 1] &= lastByteMask;
            upright.Place(y);
            continue;
        }
        uint8_t* alphaRow = upright.AlphaRow(y);
        for (uint32_t x = 0; x < layout.width; ++x) {
            uint32_t alphaSample = maximum;
            if (alpha) {
                alphaSample = sample(x, colourSamples);
                alphaRow[x] = scale(alphaSample);
            }
            // A colour sample as 0..255, unmultiplied at the sample's own precision first.
            auto level = [&](uint32_t value) {
                if (!associated) return scale(value);
                if (alphaSample == 0) return uint8_t(0);
                const uint64_t unmultiplied = (uint64_t(value) * maximum + alphaSample / 2) / alphaSample;
                return scale(static_cast<uint32_t>(std::min<uint64_t>(unmultiplied, maximum)));
            };
            switch (kind) {
                case Direct::Palette: {
                    const uint32_t index = sample(x, 0);
                    if (depth == 24) {
                        const RgbQuad& c = colours[index];
                        out[3 * x] = c.blue, out[3 * x + 1] = c.green, out[3 * x + 2] = c.red;
                    } else {
                        PutIndex(out, x, depth, static_cast<uint8_t>(index));
                    }
                    break;
                }
                case Direct::Grey: {
                    uint32_t value = sample(x, 0);
                    if (invert) value = maximum - value;
                    if (depth == 1 || bits == 4) {
                        PutIndex(out, x, depth, static_cast<uint8_t>(value));
                    } else if (bits == 2) {
                        PutIndex(out, x, depth, static_cast<uint8_t>(value * 5));  // 0, 5, 10, 15 of the 4-bit ramp
                    } else {
                        out[x] = level(value);
                    }
                    break;
                }
                case Direct::Rgb: {
                    for (int c = 0; c < 3; ++c) out[3 * x + 2 - c] = level(sample(x, static_cast<uint16_t>(c)));
                    break;
                }
                case Direct::Cmyk: {
                    if (cmykTransform) {
                        for (int c = 0; c < 4; ++c) inks[4 * size_t(x) + c] = level(sample(x, uint16_t(c)));
                        break;
                    }
                    // The plain ink model, as libtiff's RGBA interface has it: no colour profile.
                    const unsigned white = 255 - level(sample(x, 3));
                    for (int c = 0; c < 3; ++c) {
                        const unsigned ink = level(sample(x, static_cast<uint16_t>(c)));
                        out[3 * x + 2 - c] = static_cast<uint8_t>(((255 - ink) * white + 127) / 255);
                    }
                    break;
                }
                case Direct::None: break;
            }
        }
        if (cmykTransform) cmykTransform->Run(inks.data(), out, layout.width);
        upright.Place(y);
    }
    return true;
}

// Everything else (CMYK, YCbCr, CIE L*a*b*, LogLuv, old-style JPEG, ...)
// through libtiff's RGBA interface, a band of rows at a time, in file order.
bool ReadRgba(TIFF* tif, const Layout& layout, Image& image, Messages& messages) {
    char reason[1024] = {};
    if (!Tiff().TIFFRGBAImageOK(tif, reason)) {
        if (messages.text[0]) return image.Fail(messages.text);
        return image.Fail(std::string("TIFF: ") + reason);
    }
    if (!DimensionsAllowed(layout.width, layout.height, 24)) return image.Fail("TIFF: 图像尺寸无效或过大");

    TIFFRGBAImage rgba{};
    if (!Tiff().TIFFRGBAImageBegin(&rgba, tif, 0, reason)) {
        if (messages.text[0]) return image.Fail(messages.text);
        return image.Fail(std::string("TIFF: ") + reason);
    }
    struct End {
        TIFFRGBAImage* rgba;
        ~End() { Tiff().TIFFRGBAImageEnd(rgba); }
    } end{&rgba};
    // Rows come in the file's own order; the orientation is applied afterwards
    // like the direct layouts', so that a band can start at any row.
    rgba.req_orientation = rgba.orientation;

    uint32_t bandRows = 0;
    if (layout.tiled) {
        Tiff().TIFFGetField(tif, TIFFTAG_TILELENGTH, &bandRows);
    } else {
        Tiff().TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &bandRows);
    }
    const uint64_t rowBytes = uint64_t(layout.width) * 4;
    const uint64_t rowsThatFit = std::max<uint64_t>(1, kRgbaBandLimit / rowBytes);
    if (bandRows == 0 || bandRows > rowsThatFit) bandRows = static_cast<uint32_t>(std::min<uint64_t>(rowsThatFit, layout.height));
    bandRows = std::min(bandRows, layout.height);

    const bool alpha = rgba.alpha != 0;
    UprightRows upright(layout);
    if (!upright.Start(image, 24, alpha)) return false;
    std::vector<uint32_t> band(static_cast<size_t>(uint64_t(layout.width) * bandRows));

    for (uint32_t top = 0; top < layout.height; top += bandRows) {
        const uint32_t count = std::min(bandRows, layout.height - top);
        rgba.row_offset = static_cast<int>(top);
        rgba.col_offset = 0;
        if (!Tiff().TIFFRGBAImageGet(&rgba, band.data(), layout.width, count)) {
            return image.Fail(messages.text[0] ? messages.text : "TIFF: 图像数据损坏");
        }
        for (uint32_t row = 0; row < count; ++row) {
            const uint32_t y = top + row;
            const uint32_t* in = band.data() + size_t(row) * layout.width;
            uint8_t* out = upright.Row(y);
            uint8_t* alphaRow = upright.AlphaRow(y);
            for (uint32_t x = 0; x < layout.width; ++x) {
                const uint32_t abgr = in[x];
                uint8_t red = uint8_t(TIFFGetR(abgr)), green = uint8_t(TIFFGetG(abgr)), blue = uint8_t(TIFFGetB(abgr));
                if (alpha) {
                    // The RGBA interface multiplies colours by alpha; the layer wants them unmultiplied.
                    const uint8_t a = uint8_t(TIFFGetA(abgr));
                    alphaRow[x] = a;
                    red = Unassociate(red, a), green = Unassociate(green, a), blue = Unassociate(blue, a);
                }
                out[3 * x] = blue, out[3 * x + 1] = green, out[3 * x + 2] = red;
            }
            upright.Place(y);
        }
    }
    return true;
}

// XResolution and YResolution name the stored picture's axes.
void ApplyResolution(TIFF* tif, Image& image, bool swapAxes) {
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    if (!Tiff().TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) || !Tiff().TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y)) {
        return;
    }
    Tiff().TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    double perInch = 1.0;
    if (unit == RESUNIT_CENTIMETER) perInch = 2.54;
    else if (unit != RESUNIT_INCH) return;  // RESUNIT_NONE: only an aspect ratio
    const double dpiX = x * perInch, dpiY = y * perInch;
    if (!(dpiX >= 1 && dpiX < 1e6 && dpiY >= 1 && dpiY < 1e6)) return;
    const auto across = static_cast<int32_t>(std::lround(dpiX)), down = static_cast<int32_t>(std::lround(dpiY));
    image.SetResolution(swapAxes ? down : across, swapAxes ? across : down);
}

bool ReadPage(ByteSource source, Image& image) {
    Messages messages;
    MemoryFile file{source.data, source.size};
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(Tiff().TIFFOpenOptionsAlloc());
    if (!options) return image.Fail("内存不足");
    Tiff().TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kLibraryAllocationLimit);
    Tiff().TIFFOpenOptionsSetErrorHandlerExtR(options.get(), ErrorProc, &messages);
    Tiff().TIFFOpenOptionsSetWarningHandlerExtR(options.get(), WarningProc, &messages);
    TiffHandle tif(Tiff().TIFFClientOpenExt("memory", "r", &file, ReadProc, WriteProc, SeekProc, CloseProc,
                                            SizeProc, MapProc, UnmapProc, options.get()));
    if (!tif) return image.Fail(messages.text[0] ? messages.text : "TIFF: 无法打开");

    Layout layout;
    if (!ReadLayout(tif.get(), layout)) return image.Fail(messages.text[0] ? messages.text : "TIFF: 缺少必需的标签");
    if (layout.width == 0 || layout.height == 0) return image.Fail("TIFF: 尺寸无效");

    Image page;
    page.settings = image.settings;
    const Direct kind = DirectKind(tif.get(), layout);
    // JBIG strips are checked before libtiff reads them, which the RGBA
    // interface does not allow; a JBIG picture is bilevel anyway.
    if (kind == Direct::None && layout.compression == COMPRESSION_JBIG) {
        return image.Fail("TIFF: 不支持此种 JBIG 图像");
    }
    const ColourSpace colour = ColourOf(tif.get());
    if (!ColourStepUsable(colour, "TIFF", image)) return false;
    const bool read = kind != Direct::None ? ReadDirect(tif.get(), layout, kind, source, page, messages, colour)
                                           : ReadRgba(tif.get(), layout, page, messages);
    if (!read) return image.Fail(page.LastError());
    // CMYK has been through its profile already (an RGB one would not fit it).
    if (kind != Direct::Cmyk) ConvertToSrgb(page, colour, kind == Direct::Grey);
    ApplyResolution(tif.get(), page, OrientationSwapsSides(layout.orientation));
    image.TakeFrom(page);
    return true;
}

}  // namespace

bool Read(ByteSource source, Image& image) {
    if (!HasSignature(source)) return image.Fail("TIFF: 不是 TIFF 文件");
    // libtiff is opened here, the first time a file bears the signature.
    const LibtiffTable& libtiff = Libtiff();
    if (!libtiff.loaded) return image.Fail("TIFF: " + libtiff.error);
    try {
        return ReadPage(source, image);
    } catch (const std::bad_alloc&) {
        return image.Fail("内存不足");
    }
}

}  // namespace imaging::tiff

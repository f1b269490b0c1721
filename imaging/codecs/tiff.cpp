#include "imaging/codecs/tiff.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "imaging/orientation.h"

namespace imaging::tiff {

namespace {

// libtiff may allocate no single block larger than this (a strip, a tile, a
// directory array), so that a small file declaring a huge strip is refused
// before the allocation instead of after it.
constexpr tmsize_t kLibraryAllocationLimit = tmsize_t(512) << 20;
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

// Messages that libtiff raises outside any open file would go to stderr by
// default; they are dropped once, for the whole program.
void SilenceGlobalHandlers() {
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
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

// The tags that decide how the first page becomes a bitmap.
struct Layout {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitsPerSample = 1;
    uint16_t samplesPerPixel = 1;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t photometric = 0;
    uint16_t planarConfig = PLANARCONFIG_CONTIG;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint16_t extraSamples = 0;
    uint16_t alphaKind = EXTRASAMPLE_UNSPECIFIED;  // of the first extra sample
    uint16_t compression = COMPRESSION_NONE;
    bool tiled = false;
};

bool ReadLayout(TIFF* tif, Layout& layout) {
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &layout.width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &layout.height)) {
        return false;
    }
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &layout.bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &layout.samplesPerPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &layout.sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &layout.planarConfig);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &layout.orientation);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &layout.photometric)) return false;
    uint16_t* sampleInfo = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &layout.extraSamples, &sampleInfo);
    if (layout.extraSamples > 0 && sampleInfo) layout.alphaKind = sampleInfo[0];
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &layout.compression);
    layout.tiled = TIFFIsTiled(tif);
    return layout.samplesPerPixel >= 1;
}

// libtiff hands each JBIG strip (or tile) to JBIG-KIT, which allocates the
// picture that the strip's own header declares (BIH: P planes of XD x YD
// pixels) before it decodes a byte, and ends the process when it cannot. So
// a strip's header must fit the strip the TIFF declares before libtiff reads
// the strip.
class JbigStrips {
public:
    JbigStrips(TIFF* tif, const Layout& layout, ByteSource source) : source_(source) {
        stripWidth_ = layout.width;
        stripRows_ = layout.height;
        if (layout.tiled) {
            TIFFGetField(tif, TIFFTAG_TILEWIDTH, &stripWidth_);
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &stripRows_);
        } else {
            uint32_t rowsPerStrip = layout.height;
            TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
            stripRows_ = std::min(rowsPerStrip, layout.height);
        }
        // libtiff's JBIG codec reverses the bits of a strip whose FillOrder
        // is the handle's own before JBIG-KIT reads it.
        uint16_t fillOrder = FILLORDER_MSB2LSB;
        TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
        if ((fillOrder & (TIFFIsMSB2LSB(tif) ? FILLORDER_MSB2LSB : FILLORDER_LSB2MSB)) != 0) {
            reverse_ = TIFFGetBitRevTable(1);
        }
    }

    bool Fits(TIFF* tif, uint32_t strip) const {
        // Only the bytes the file holds can reach JBIG-KIT.
        const uint64_t offset = TIFFGetStrileOffset(tif, strip);
        if (offset >= source_.size) return true;
        const uint64_t size = std::min<uint64_t>(TIFFGetStrileByteCount(tif, strip), source_.size - offset);
        const uint8_t* data = source_.data + offset;
        auto byteAt = [&](uint64_t i) -> uint32_t { return reverse_ ? reverse_[data[i]] : data[i]; };
        auto be32 = [&](uint64_t i) {
            return byteAt(i) << 24 | byteAt(i + 1) << 16 | byteAt(i + 2) << 8 | byteAt(i + 3);
        };
        // JBIG-KIT allocates nothing before it has the whole 20-byte header.
        constexpr uint64_t kHeaderBytes = 20;
        if (size < kHeaderBytes) return true;
        const uint64_t planes = byteAt(2), across = be32(4), down = be32(8);
        if (across > stripWidth_ || down > stripRows_) return false;
        return planes * ((across + 7) / 8) * down <= uint64_t(kLibraryAllocationLimit);
    }

private:
    ByteSource source_;
    uint32_t stripWidth_ = 0;
    uint32_t stripRows_ = 0;
    const unsigned char* reverse_ = nullptr;
};

// Decoded rows of the page, one plane pointer per sample plane, handed out
// top to bottom in file order whatever the strip or tile layout.
class RowSource {
public:
    RowSource(TIFF* tif, const Layout& layout, const JbigStrips* jbig) : tif_(tif), layout_(layout), jbig_(jbig) {}

    bool Start(Messages& messages) {
        // Separate planes: no layout decoded here needs more than colour and alpha.
        planes_ = layout_.planarConfig == PLANARCONFIG_SEPARATE ? std::min<uint16_t>(layout_.samplesPerPixel, 5) : 1;
        rowBytes_ = static_cast<uint64_t>(TIFFScanlineSize64(tif_));
        if (rowBytes_ == 0) return false;
        if (layout_.tiled) {
            uint32_t tileWidth = 0, tileLength = 0;
            TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tileWidth);
            TIFFGetField(tif_, TIFFTAG_TILELENGTH, &tileLength);
            if (tileWidth == 0 || tileLength == 0) return false;
            tileWidth_ = tileWidth;
            bandRows_ = tileLength;
            tileBytes_ = static_cast<uint64_t>(TIFFTileSize64(tif_));
            tileRowBytes_ = static_cast<uint64_t>(TIFFTileRowSize64(tif_));
            const uint64_t pixelBits = uint64_t(layout_.bitsPerSample) * (planes_ == 1 ? layout_.samplesPerPixel : 1);
            // Tiles are pasted side by side at byte positions.
            if ((uint64_t(tileWidth) * pixelBits) % 8 != 0 || tileRowBytes_ * 8 != tileWidth * pixelBits) return false;
            tilesAcross_ = (uint64_t(layout_.width) + tileWidth - 1) / tileWidth;
            bandRowBytes_ = tilesAcross_ * tileRowBytes_;
            if (bandRowBytes_ < rowBytes_) return false;
        } else if (planes_ > 1 || !DecodesScanlines()) {
            byScanline_ = false;
            uint32_t rowsPerStrip = 0;
            TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
            bandRows_ = std::min(rowsPerStrip, layout_.height);
            if (bandRows_ == 0) return false;
            bandRowBytes_ = rowBytes_;
        } else {
            // Contiguous strips are read a scanline at a time: only the compressed strip is held.
            bandRows_ = 1;
            bandRowBytes_ = rowBytes_;
        }
        const uint64_t bandBytes = bandRowBytes_ * bandRows_;
        if (bandBytes * planes_ + tileBytes_ > uint64_t(kLibraryAllocationLimit)) {
            std::snprintf(messages.text, sizeof messages.text, "TIFF: 条带过大");
            messages.haveError = true;
            return false;
        }
        tile_.resize(static_cast<size_t>(tileBytes_));
        bands_.assign(planes_, std::vector<uint8_t>(static_cast<size_t>(bandBytes)));
        return true;
    }

    // Points `planes` at row `y`; rows must be asked for in order.
    bool Row(uint32_t y, const uint8_t** planes) {
        if (y < bandStart_ || y >= bandStart_ + bandRowsLoaded_) {
            if (!LoadBand(y)) return false;
        }
        for (uint16_t p = 0; p < planes_; ++p) planes[p] = bands_[p].data() + (y - bandStart_) * bandRowBytes_;
        return true;
    }

    uint16_t Planes() const { return planes_; }

private:
    bool LoadBand(uint32_t y) {
        bandStart_ = y - y % bandRows_;
        bandRowsLoaded_ = std::min<uint32_t>(bandRows_, layout_.height - bandStart_);
        if (layout_.tiled) return LoadTileRow();
        if (byScanline_) return TIFFReadScanline(tif_, bands_[0].data(), y, 0) == 1;
        const uint32_t strip = bandStart_ / bandRows_;
        const uint64_t wanted = rowBytes_ * bandRowsLoaded_;
        const uint32_t stripsPerPlane = TIFFNumberOfStrips(tif_) / layout_.samplesPerPixel;
        for (uint16_t p = 0; p < planes_; ++p) {
            if (jbig_ && !jbig_->Fits(tif_, p * stripsPerPlane + strip)) return false;
            const tmsize_t got = TIFFReadEncodedStrip(tif_, p * stripsPerPlane + strip, bands_[p].data(),
                                                      static_cast<tmsize_t>(wanted));
            if (got < 0 || static_cast<uint64_t>(got) < wanted) return false;
        }
        return true;
    }

    // libtiff's JBIG codec decodes whole strips only; its scanline read fails.
    bool DecodesScanlines() const { return layout_.compression != COMPRESSION_JBIG; }

    bool LoadTileRow() {
        for (uint16_t p = 0; p < planes_; ++p) {
            for (uint64_t across = 0; across < tilesAcross_; ++across) {
                const uint32_t x = static_cast<uint32_t>(across * tileWidth_);
                const uint32_t tile = TIFFComputeTile(tif_, x, bandStart_, 0, p);
                if (jbig_ && !jbig_->Fits(tif_, tile)) return false;
                if (TIFFReadEncodedTile(tif_, tile, tile_.data(), static_cast<tmsize_t>(tileBytes_)) < 0) {
                    return false;
                }
                for (uint32_t row = 0; row < bandRowsLoaded_; ++row) {
                    std::memcpy(bands_[p].data() + row * bandRowBytes_ + across * tileRowBytes_,
                                tile_.data() + row * tileRowBytes_, static_cast<size_t>(tileRowBytes_));
                }
            }
        }
        return true;
    }

    TIFF* tif_;
    const Layout& layout_;
    const JbigStrips* jbig_;  // null unless the page is JBIG-compressed
    uint16_t planes_ = 1;
    bool byScanline_ = true;  // contiguous strips, read a row at a time
    uint64_t rowBytes_ = 0;
    uint64_t bandRowBytes_ = 0;
    uint32_t bandRows_ = 1;
    uint32_t bandStart_ = 0;
    uint32_t bandRowsLoaded_ = 0;
    uint64_t tileWidth_ = 0, tileBytes_ = 0, tileRowBytes_ = 0, tilesAcross_ = 0;
    std::vector<std::vector<uint8_t>> bands_;
    std::vector<uint8_t> tile_;
};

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
            TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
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

bool ReadDirect(TIFF* tif, const Layout& layout, Direct kind, ByteSource source, Image& image,
                Messages& messages) {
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
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &mapRed, &mapGreen, &mapBlue)) {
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
    std::optional<JbigStrips> jbig;
    if (layout.compression == COMPRESSION_JBIG) jbig.emplace(tif, layout, source);
    RowSource rows(tif, layout, jbig ? &*jbig : nullptr);
    if (!rows.Start(messages)) return image.Fail(messages.text[0] ? messages.text : "TIFF: 不支持的条带或瓦片布局");
    UprightRows upright(layout);
    if (!upright.Start(image, depth, alpha)) return false;
    if (kind == Direct::Palette && depth < 24) {
        std::copy(colours.begin(), colours.end(), image.Palette());
    } else if (kind == Direct::Grey) {
        image.SetGrayPalette();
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
        upright.Place(y);
    }
    return true;
}

// Everything else (CMYK, YCbCr, CIE L*a*b*, LogLuv, old-style JPEG, ...)
// through libtiff's RGBA interface, a band of rows at a time, in file order.
bool ReadRgba(TIFF* tif, const Layout& layout, Image& image, Messages& messages) {
    char reason[1024] = {};
    if (!TIFFRGBAImageOK(tif, reason)) {
        if (messages.text[0]) return image.Fail(messages.text);
        return image.Fail(std::string("TIFF: ") + reason);
    }
    if (!DimensionsAllowed(layout.width, layout.height, 24)) return image.Fail("TIFF: 图像尺寸无效或过大");

    TIFFRGBAImage rgba{};
    if (!TIFFRGBAImageBegin(&rgba, tif, 0, reason)) {
        if (messages.text[0]) return image.Fail(messages.text);
        return image.Fail(std::string("TIFF: ") + reason);
    }
    struct End {
        TIFFRGBAImage* rgba;
        ~End() { TIFFRGBAImageEnd(rgba); }
    } end{&rgba};
    // Rows come in the file's own order; the orientation is applied afterwards
    // like the direct layouts', so that a band can start at any row.
    rgba.req_orientation = rgba.orientation;

    uint32_t bandRows = 0;
    if (layout.tiled) {
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &bandRows);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &bandRows);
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
        if (!TIFFRGBAImageGet(&rgba, band.data(), layout.width, count)) {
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
    if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) || !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y)) return;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    double perInch = 1.0;
    if (unit == RESUNIT_CENTIMETER) perInch = 2.54;
    else if (unit != RESUNIT_INCH) return;  // RESUNIT_NONE: only an aspect ratio
    const double dpiX = x * perInch, dpiY = y * perInch;
    if (!(dpiX >= 1 && dpiX < 1e6 && dpiY >= 1 && dpiY < 1e6)) return;
    const auto across = static_cast<int32_t>(std::lround(dpiX)), down = static_cast<int32_t>(std::lround(dpiY));
    image.SetResolution(swapAxes ? down : across, swapAxes ? across : down);
}

bool ReadPage(ByteSource source, Image& image) {
    SilenceGlobalHandlers();
    Messages messages;
    MemoryFile file{source.data, source.size};
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) return image.Fail("内存不足");
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kLibraryAllocationLimit);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), ErrorProc, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), WarningProc, &messages);
    TiffHandle tif(TIFFClientOpenExt("memory", "r", &file, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                     MapProc, UnmapProc, options.get()));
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
    const bool read = kind != Direct::None ? ReadDirect(tif.get(), layout, kind, source, page, messages)
                                           : ReadRgba(tif.get(), layout, page, messages);
    if (!read) return image.Fail(page.LastError());
    ApplyResolution(tif.get(), page, OrientationSwapsSides(layout.orientation));
    image.TakeFrom(page);
    return true;
}

}  // namespace

bool Read(ByteSource source, Image& image) {
    if (!HasSignature(source)) return image.Fail("TIFF: 不是 TIFF 文件");
    try {
        return ReadPage(source, image);
    } catch (const std::bad_alloc&) {
        return image.Fail("内存不足");
    }
}

}  // namespace imaging::tiff

#include "imaging/codecs/tiff_rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "imaging/codecs/tiff_library.h"

namespace imaging::tiff {

bool ReadLayout(TIFF* tif, Layout& layout) {
    if (!Tiff().TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &layout.width) ||
        !Tiff().TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &layout.height)) {
        return false;
    }
    Tiff().TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &layout.bitsPerSample);
    Tiff().TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &layout.samplesPerPixel);
    Tiff().TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &layout.sampleFormat);
    Tiff().TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &layout.planarConfig);
    Tiff().TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &layout.orientation);
    if (!Tiff().TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &layout.photometric)) return false;
    uint16_t* sampleInfo = nullptr;
    Tiff().TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &layout.extraSamples, &sampleInfo);
    if (layout.extraSamples > 0 && sampleInfo) layout.alphaKind = sampleInfo[0];
    Tiff().TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &layout.compression);
    layout.tiled = Tiff().TIFFIsTiled(tif);
    return layout.samplesPerPixel >= 1;
}

namespace {

// A buffer of decoded rows, taken cleared and untouched from the system:
// libtiff writes only what it decodes, so a strip or tile whose data the
// file does not hold costs nothing of the band it would have filled.
class Band {
public:
    bool Allocate(uint64_t bytes) {
        data_.reset(static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(std::max<uint64_t>(bytes, 1)))));
        return data_ != nullptr;
    }
    uint8_t* Data() const { return data_.get(); }

private:
    struct Free {
        void operator()(uint8_t* block) const { std::free(block); }
    };
    std::unique_ptr<uint8_t, Free> data_;
};

// libtiff hands each JBIG strip (or tile) to JBIG-KIT, which allocates the
// picture that the strip's own header declares (BIH: P planes of XD x YD
// pixels) before it decodes a byte, and ends the process when it cannot;
// and when it decodes fewer bytes than the strip holds, libtiff only warns
// and hands the strip over with its other rows as they were. So a strip's
// header must declare exactly the strip the TIFF declares, before libtiff
// reads the strip.
class JbigHeaders {
public:
    JbigHeaders(TIFF* tif, ByteSource file) : file_(file) {
        // libtiff's JBIG codec reverses the bits of a strip whose FillOrder
        // is the handle's own before JBIG-KIT reads it.
        uint16_t fillOrder = FILLORDER_MSB2LSB;
        Tiff().TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
        if ((fillOrder & (Tiff().TIFFIsMSB2LSB(tif) ? FILLORDER_MSB2LSB : FILLORDER_LSB2MSB)) != 0) {
            reverse_ = Tiff().TIFFGetBitRevTable(1);
        }
    }

    // Whether strip (or tile) `strile`, of `across` x `down` pixels, may go to libtiff.
    bool Fits(TIFF* tif, uint32_t strile, uint32_t across, uint32_t down) const {
        // Only the bytes the file holds can reach JBIG-KIT; libtiff refuses a
        // strip that lies past the end.
        const uint64_t offset = Tiff().TIFFGetStrileOffset(tif, strile);
        if (offset >= file_.size) return true;
        const uint64_t size = std::min<uint64_t>(Tiff().TIFFGetStrileByteCount(tif, strile), file_.size - offset);
        const uint8_t* data = file_.data + offset;
        auto byteAt = [&](uint64_t i) -> uint32_t { return reverse_ ? reverse_[data[i]] : data[i]; };
        auto be32 = [&](uint64_t i) {
            return byteAt(i) << 24 | byteAt(i + 1) << 16 | byteAt(i + 2) << 8 | byteAt(i + 3);
        };
        // JBIG-KIT allocates nothing, and decodes nothing, before it has the whole 20-byte header.
        constexpr uint64_t kHeaderBytes = 20;
        if (size < kHeaderBytes) return true;
        const uint64_t planes = byteAt(2), headerAcross = be32(4), headerDown = be32(8);
        if (headerAcross != across || headerDown != down) return false;
        return planes * ((headerAcross + 7) / 8) * headerDown <= uint64_t(kLibraryAllocationLimit);
    }

private:
    ByteSource file_;
    const unsigned char* reverse_ = nullptr;
};

// Contiguous strips, a scanline at a time: only the compressed strip is held.
class ScanlineRows final : public RowSource {
public:
    ScanlineRows(TIFF* tif, uint64_t rowBytes) : tif_(tif), row_(static_cast<size_t>(rowBytes)) {}

    bool Row(uint32_t y, const uint8_t** planes) override {
        if (Tiff().TIFFReadScanline(tif_, row_.data(), y, 0) != 1) return false;
        planes[0] = row_.data();
        return true;
    }

private:
    TIFF* tif_;
    std::vector<uint8_t> row_;
};

// Strips decoded whole, a band of RowsPerStrip rows of every plane at a
// time: separate planes (strip p x StripsPerPlane + s holds band s of plane
// p), and JBIG strips.
class StripBands final : public RowSource {
public:
    StripBands(TIFF* tif, const Layout& layout, uint16_t planes, uint32_t bandRows, uint64_t rowBytes,
               std::optional<JbigHeaders> jbig)
        : tif_(tif), layout_(layout), bandRows_(bandRows), rowBytes_(rowBytes), jbig_(jbig) {
        planes_ = planes;
        stripsPerPlane_ = Tiff().TIFFNumberOfStrips(tif) / layout.samplesPerPixel;
    }

    bool Start(const char*& why) {
        for (uint16_t p = 0; p < planes_; ++p) {
            if (!bands_[p].Allocate(rowBytes_ * bandRows_)) return why = "内存不足", false;
        }
        return true;
    }

    bool Row(uint32_t y, const uint8_t** planes) override {
        if (y < bandStart_ || y >= bandStart_ + rowsLoaded_) {
            if (!Load(y)) return false;
        }
        for (uint16_t p = 0; p < planes_; ++p) planes[p] = bands_[p].Data() + (y - bandStart_) * rowBytes_;
        return true;
    }

private:
    bool Load(uint32_t y) {
        bandStart_ = y - y % bandRows_;
        rowsLoaded_ = std::min<uint32_t>(bandRows_, layout_.height - bandStart_);
        const uint32_t strip = bandStart_ / bandRows_;
        const uint64_t wanted = rowBytes_ * rowsLoaded_;
        for (uint16_t p = 0; p < planes_; ++p) {
            const uint32_t strile = p * stripsPerPlane_ + strip;
            if (jbig_ && !jbig_->Fits(tif_, strile, layout_.width, rowsLoaded_)) return false;
            const tmsize_t got =
                Tiff().TIFFReadEncodedStrip(tif_, strile, bands_[p].Data(), static_cast<tmsize_t>(wanted));
            if (got < 0 || static_cast<uint64_t>(got) < wanted) return false;
        }
        return true;
    }

    TIFF* tif_;
    const Layout& layout_;
    uint32_t bandRows_;
    uint64_t rowBytes_;
    std::optional<JbigHeaders> jbig_;
    uint32_t stripsPerPlane_ = 0;
    uint32_t bandStart_ = 0, rowsLoaded_ = 0;
    Band bands_[5];
};

// Tiles, a row of tiles of every plane at a time, pasted side by side at
// byte positions into one band per plane.
class TileRows final : public RowSource {
public:
    TileRows(TIFF* tif, const Layout& layout, uint16_t planes, std::optional<JbigHeaders> jbig)
        : tif_(tif), layout_(layout), jbig_(jbig) {
        planes_ = planes;
    }

    bool Start(uint64_t rowBytes, const char*& why) {
        uint32_t tileWidth = 0, tileLength = 0;
        Tiff().TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tileWidth);
        Tiff().TIFFGetField(tif_, TIFFTAG_TILELENGTH, &tileLength);
        if (tileWidth == 0 || tileLength == 0) return false;
        tileWidth_ = tileWidth;
        tileLength_ = tileLength;
        tileBytes_ = static_cast<uint64_t>(Tiff().TIFFTileSize64(tif_));
        tileRowBytes_ = static_cast<uint64_t>(Tiff().TIFFTileRowSize64(tif_));
        const uint64_t pixelBits = uint64_t(layout_.bitsPerSample) * (planes_ == 1 ? layout_.samplesPerPixel : 1);
        if ((uint64_t(tileWidth) * pixelBits) % 8 != 0 || tileRowBytes_ * 8 != tileWidth * pixelBits) return false;
        tilesAcross_ = (uint64_t(layout_.width) + tileWidth - 1) / tileWidth;
        bandRowBytes_ = tilesAcross_ * tileRowBytes_;
        if (bandRowBytes_ < rowBytes) return false;
        if (bandRowBytes_ * tileLength_ * planes_ + tileBytes_ > uint64_t(kLibraryAllocationLimit)) {
            why = "TIFF: 条带过大";
            return false;
        }
        if (!tile_.Allocate(tileBytes_)) return why = "内存不足", false;
        for (uint16_t p = 0; p < planes_; ++p) {
            if (!bands_[p].Allocate(bandRowBytes_ * tileLength_)) return why = "内存不足", false;
        }
        return true;
    }

    bool Row(uint32_t y, const uint8_t** planes) override {
        if (y < bandStart_ || y >= bandStart_ + rowsLoaded_) {
            if (!Load(y)) return false;
        }
        for (uint16_t p = 0; p < planes_; ++p) planes[p] = bands_[p].Data() + (y - bandStart_) * bandRowBytes_;
        return true;
    }

private:
    bool Load(uint32_t y) {
        bandStart_ = y - y % tileLength_;
        rowsLoaded_ = std::min<uint32_t>(tileLength_, layout_.height - bandStart_);
        for (uint16_t p = 0; p < planes_; ++p) {
            for (uint64_t across = 0; across < tilesAcross_; ++across) {
                const uint32_t x = static_cast<uint32_t>(across * tileWidth_);
                const uint32_t tile = Tiff().TIFFComputeTile(tif_, x, bandStart_, 0, p);
                // Every tile is whole, also at the right and bottom edges.
                if (jbig_ && !jbig_->Fits(tif_, tile, tileWidth_, tileLength_)) return false;
                const tmsize_t got =
                    Tiff().TIFFReadEncodedTile(tif_, tile, tile_.Data(), static_cast<tmsize_t>(tileBytes_));
                if (got < 0 || static_cast<uint64_t>(got) < tileBytes_) return false;
                for (uint32_t row = 0; row < rowsLoaded_; ++row) {
                    std::memcpy(bands_[p].Data() + row * bandRowBytes_ + across * tileRowBytes_,
                                tile_.Data() + row * tileRowBytes_, static_cast<size_t>(tileRowBytes_));
                }
            }
        }
        return true;
    }

    TIFF* tif_;
    const Layout& layout_;
    std::optional<JbigHeaders> jbig_;
    uint32_t tileWidth_ = 0, tileLength_ = 0;
    uint64_t tileBytes_ = 0, tileRowBytes_ = 0, tilesAcross_ = 0, bandRowBytes_ = 0;
    uint32_t bandStart_ = 0, rowsLoaded_ = 0;
    Band tile_;
    Band bands_[5];
};

}  // namespace

std::unique_ptr<RowSource> OpenRowSource(TIFF* tif, const Layout& layout, ByteSource file, const char*& why) {
    why = nullptr;
    // Separate planes: no layout decoded here needs more than colour and alpha.
    const uint16_t planes =
        layout.planarConfig == PLANARCONFIG_SEPARATE ? std::min<uint16_t>(layout.samplesPerPixel, 5) : 1;
    const uint64_t rowBytes = static_cast<uint64_t>(Tiff().TIFFScanlineSize64(tif));
    if (rowBytes == 0) return nullptr;
    std::optional<JbigHeaders> jbig;
    if (layout.compression == COMPRESSION_JBIG) jbig.emplace(tif, file);

    if (layout.tiled) {
        auto tiles = std::make_unique<TileRows>(tif, layout, planes, jbig);
        if (!tiles->Start(rowBytes, why)) return nullptr;
        return tiles;
    }
    // libtiff's JBIG codec decodes whole strips only; its scanline read fails.
    const bool byScanline = planes == 1 && !jbig;
    uint32_t rowsPerStrip = 0;
    Tiff().TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    const uint32_t bandRows = byScanline ? 1 : std::min(rowsPerStrip, layout.height);
    if (bandRows == 0) return nullptr;
    if (rowBytes * bandRows * planes > uint64_t(kLibraryAllocationLimit)) {
        why = "TIFF: 条带过大";
        return nullptr;
    }
    if (byScanline) return std::make_unique<ScanlineRows>(tif, rowBytes);
    auto bands = std::make_unique<StripBands>(tif, layout, planes, bandRows, rowBytes, jbig);
    if (!bands->Start(why)) return nullptr;
    return bands;
}

}  // namespace imaging::tiff

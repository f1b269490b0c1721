// The rows of a TIFF page as libtiff decodes them, whatever the layout that
// holds them: contiguous strips read a scanline at a time, strips decoded
// whole (planar bands, and JBIG strips, whose codec has no scanline
// decoding), or tiles. Each layout's bounds stand in its own source; the
// pixel conversion (tiff.cpp) sees only rows.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <memory>

#include "imaging/byte_source.h"

namespace imaging::tiff {

// libtiff may allocate no single block larger than this (a strip, a tile, a
// directory array), so that a small file declaring a huge strip is refused
// before the allocation instead of after it; a source's own buffers keep
// within it too.
constexpr tmsize_t kLibraryAllocationLimit = tmsize_t(512) << 20;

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

bool ReadLayout(TIFF* tif, Layout& layout);

// Decoded rows of the page in file order, one pointer a sample plane.
class RowSource {
public:
    virtual ~RowSource() = default;
    // Points `planes` (Planes() of them) at row `y`; rows are asked for top to bottom.
    virtual bool Row(uint32_t y, const uint8_t** planes) = 0;
    uint16_t Planes() const { return planes_; }

protected:
    uint16_t planes_ = 1;
};

// The source for the page's layout (`file` is the whole file, for the JBIG
// strip headers), or null with `why` set when the layout cannot be read so.
std::unique_ptr<RowSource> OpenRowSource(TIFF* tif, const Layout& layout, ByteSource file, const char*& why);

}  // namespace imaging::tiff

#include "imaging/codecs/registry.h"

#include "imaging/codecs/avif.h"
#include "imaging/codecs/bmp.h"
#include "imaging/codecs/gif.h"
#include "imaging/codecs/heif.h"
#include "imaging/codecs/ico.h"
#include "imaging/codecs/jpeg.h"
#include "imaging/codecs/jpeg2000.h"
#include "imaging/codecs/jxl.h"
#include "imaging/codecs/mif.h"
#include "imaging/codecs/pcx.h"
#include "imaging/codecs/png.h"
#include "imaging/codecs/pnm.h"
#include "imaging/codecs/pgx.h"
#include "imaging/codecs/sunraster.h"
#include "imaging/codecs/tga.h"
#include "imaging/codecs/tiff.h"
#include "imaging/codecs/wbmp.h"
#include "imaging/codecs/webp.h"
#include "imaging/codecs/wmf.h"

namespace imaging {

namespace {

// The first reader that accepts a file wins, so the order decides what a file
// that several readers would take becomes. Formats without a signature of
// their own (TGA) stand after every format that has one.
constexpr Codec kCodecs[] = {
    {IMAGE_FORMAT_BMP, "BMP", bmp::Read, bmp::Write},
    {IMAGE_FORMAT_JPG, "JPEG", jpeg::Read, jpeg::Write},
    {IMAGE_FORMAT_ICO, "ICO", ico::Read, ico::Write},
    {IMAGE_FORMAT_GIF, "GIF", gif::Read, gif::Write},
    {IMAGE_FORMAT_PNG, "PNG", png::Read, png::Write},
    {IMAGE_FORMAT_TIF, "TIFF", tiff::Read, nullptr},
    // Today's formats have signatures of their own, so they stand before TGA:
    // a WebP file must never be taken for a damaged Targa picture.
    {IMAGE_FORMAT_WEBP, "WebP", webp::Read, nullptr},
    {IMAGE_FORMAT_HEIF, "HEIF", heif::Read, nullptr},
    {IMAGE_FORMAT_AVIF, "AVIF", avif::Read, nullptr},
    {IMAGE_FORMAT_JXL, "JPEG XL", jxl::Read, nullptr},
    {IMAGE_FORMAT_TGA, "TGA", tga::Read, nullptr},
    {IMAGE_FORMAT_PCX, "PCX", pcx::Read, nullptr},
    {IMAGE_FORMAT_WBMP, "WBMP", wbmp::Read, nullptr},
    {IMAGE_FORMAT_WMF, "WMF", wmf::Read, nullptr},
    // JP2 files and raw code streams share one reader, which records 11 or 12.
    {IMAGE_FORMAT_JP2, "JPEG 2000", jpeg2000::Read, nullptr},
    {IMAGE_FORMAT_PGX, "PGX", pgx::Read, nullptr},
    {IMAGE_FORMAT_PNM, "PNM", pnm::Read, nullptr},
    {IMAGE_FORMAT_RAS, "Sun raster", sunraster::Read, nullptr},
    // MIF has no format code of its own; images read from it record PNM's.
    {IMAGE_FORMAT_PNM, "MIF", mif::Read, nullptr},
};

constexpr Codec kRawCodeStream = {IMAGE_FORMAT_JPC, "JPEG 2000 code stream", jpeg2000::Read, nullptr};

}  // namespace

std::span<const Codec> DetectionOrder() {
    return kCodecs;
}

const Codec* CodecForFormat(int32_t formatCode) {
    if (formatCode == IMAGE_FORMAT_JPC) return &kRawCodeStream;
    for (const Codec& codec : kCodecs) {
        if (codec.formatCode == formatCode) return &codec;
    }
    return nullptr;
}

}  // namespace imaging

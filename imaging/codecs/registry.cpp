#include "imaging/codecs/registry.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "imaging/codecs/avif.h"
#include "imaging/codecs/bmp.h"
#include "imaging/codecs/gif.h"
#include "imaging/codecs/heif.h"
#include "imaging/codecs/heif_container.h"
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

bool StartsWith(ByteSource source, std::initializer_list<uint8_t> bytes, size_t at = 0) {
    if (source.size < at + bytes.size()) return false;
    return std::equal(bytes.begin(), bytes.end(), source.data + at);
}

// The signatures, as each reader checks them first.
bool IsBmp(ByteSource s) { return StartsWith(s, {'B', 'M'}); }
bool IsJpeg(ByteSource s) { return StartsWith(s, {0xFF, 0xD8, 0xFF}); }
bool IsIco(ByteSource s) { return StartsWith(s, {0, 0, 1, 0}); }
bool IsGif(ByteSource s) { return StartsWith(s, {'G', 'I', 'F', '8', '7', 'a'}) || StartsWith(s, {'G', 'I', 'F', '8', '9', 'a'}); }
bool IsPng(ByteSource s) { return StartsWith(s, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}); }
bool IsTiff(ByteSource s) {
    return StartsWith(s, {'I', 'I', 42, 0}) || StartsWith(s, {'M', 'M', 0, 42}) || StartsWith(s, {'I', 'I', 43, 0}) ||
           StartsWith(s, {'M', 'M', 0, 43});
}
bool IsWebp(ByteSource s) { return StartsWith(s, {'R', 'I', 'F', 'F'}) && StartsWith(s, {'W', 'E', 'B', 'P'}, 8); }
bool IsHeif(ByteSource s) { return heif_container::HasBrandOf(s, heif_container::Coding::Hevc); }
bool IsAvif(ByteSource s) { return heif_container::HasBrandOf(s, heif_container::Coding::Av1); }
bool IsJxl(ByteSource s) { return jxl::HasSignature(s); }
bool IsPcx(ByteSource s) { return s.size >= 3 && s.data[0] == 0x0A && s.data[1] <= 5 && s.data[2] == 1; }
bool IsWmf(ByteSource s) { return StartsWith(s, {0xD7, 0xCD, 0xC6, 0x9A}); }
bool IsJpeg2000(ByteSource s) {
    return StartsWith(s, {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A}) ||
           StartsWith(s, {0xFF, 0x4F, 0xFF, 0x51});
}
bool IsPgx(ByteSource s) { return s.size >= 3 && s.data[0] == 'P' && s.data[1] == 'G' && std::isspace(s.data[2]); }
bool IsPnm(ByteSource s) { return s.size >= 3 && s.data[0] == 'P' && s.data[1] >= '1' && s.data[1] <= '7' && std::isspace(s.data[2]); }
bool IsSunRaster(ByteSource s) { return StartsWith(s, {0x59, 0xA6, 0x6A, 0x95}); }
bool IsMif(ByteSource s) { return StartsWith(s, {'M', 'I', 'F', '\n'}); }

// The first reader that accepts a file wins, so the order decides what a file
// that several readers would take becomes. Formats without a signature of
// their own (TGA) stand after every format that has one.
constexpr Codec kCodecs[] = {
    {IMAGE_FORMAT_BMP, "BMP", bmp::Read, bmp::Write, IsBmp},
    {IMAGE_FORMAT_JPG, "JPEG", jpeg::Read, jpeg::Write, IsJpeg},
    {IMAGE_FORMAT_ICO, "ICO", ico::Read, ico::Write, IsIco},
    {IMAGE_FORMAT_GIF, "GIF", gif::Read, gif::Write, IsGif},
    {IMAGE_FORMAT_PNG, "PNG", png::Read, png::Write, IsPng},
    {IMAGE_FORMAT_TIF, "TIFF", tiff::Read, nullptr, IsTiff},
    // Today's formats have signatures of their own, so they stand before TGA:
    // a WebP file must never be taken for a damaged Targa picture.
    {IMAGE_FORMAT_WEBP, "WebP", webp::Read, nullptr, IsWebp},
    {IMAGE_FORMAT_HEIF, "HEIF", heif::Read, nullptr, IsHeif},
    {IMAGE_FORMAT_AVIF, "AVIF", avif::Read, nullptr, IsAvif},
    {IMAGE_FORMAT_JXL, "JPEG XL", jxl::Read, nullptr, IsJxl},
    {IMAGE_FORMAT_TGA, "TGA", tga::Read, nullptr},
    {IMAGE_FORMAT_PCX, "PCX", pcx::Read, nullptr, IsPcx},
    {IMAGE_FORMAT_WBMP, "WBMP", wbmp::Read, nullptr},
    {IMAGE_FORMAT_WMF, "WMF", wmf::Read, nullptr, IsWmf},
    // JP2 files and raw code streams share one reader, which records 11 or 12.
    {IMAGE_FORMAT_JP2, "JPEG 2000", jpeg2000::Read, nullptr, IsJpeg2000},
    {IMAGE_FORMAT_PGX, "PGX", pgx::Read, nullptr, IsPgx},
    {IMAGE_FORMAT_PNM, "PNM", pnm::Read, nullptr, IsPnm},
    {IMAGE_FORMAT_RAS, "Sun raster", sunraster::Read, nullptr, IsSunRaster},
    // MIF has no format code of its own; images read from it record PNM's.
    {IMAGE_FORMAT_PNM, "MIF", mif::Read, nullptr, IsMif},
};

constexpr Codec kRawCodeStream = {IMAGE_FORMAT_JPC, "JPEG 2000 code stream", jpeg2000::Read, nullptr, IsJpeg2000};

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

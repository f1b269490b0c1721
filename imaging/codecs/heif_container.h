// What the HEIF and AVIF readers share: the ISO base media file's brands,
// and the decoding of its primary image through libheif.
#pragma once

#include <cstdint>

#include "imaging/byte_source.h"
#include "imaging/image.h"

namespace imaging::heif_container {

enum class Coding { Hevc, Av1 };

// True when the file begins with an ftyp box whose major or compatible brands
// name `coding`: heic, heix, heim, heis, hevc, hevx or (without any AV1 brand)
// mif1 and msf1 for HEVC; avif and avis for AV1.
bool HasBrandOf(ByteSource source, Coding coding);

// The primary image, upright (irot, imir and clap applied by libheif, the
// EXIF orientation left alone), grids whole, alpha unmultiplied, colours in
// sRGB, a monochrome (4:0:0) picture as 8-bit grey, limited-range grey and
// alpha samples expanded to the full range, recorded with `formatCode`.
bool Read(ByteSource source, Coding coding, int32_t formatCode, Image& image);

}  // namespace imaging::heif_container

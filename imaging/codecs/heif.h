// HEIF with HEVC images (HEIC), through libheif and libde265.
#pragma once

#include "imaging/byte_source.h"
#include "imaging/image.h"

namespace imaging::heif {

// Fills `image` from `source` or refuses (false, with the reason in the last-error text).
bool Read(ByteSource source, Image& image);

}  // namespace imaging::heif

// AVIF (HEIF with AV1 images), through libheif and dav1d.
#pragma once

#include "imaging/byte_source.h"
#include "imaging/image.h"

namespace imaging::avif {

// Fills `image` from `source` or refuses (false, with the reason in the last-error text).
bool Read(ByteSource source, Image& image);

}  // namespace imaging::avif

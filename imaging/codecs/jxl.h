// JPEG XL (bare code streams and the container), through libjxl: the first
// frame as the canvas shows it, layers blended, in the file's own colours.
#pragma once

#include "imaging/byte_source.h"
#include "imaging/image.h"

namespace imaging::jxl {

// Fills `image` from `source` or refuses (false, with the reason in the last-error text).
bool Read(ByteSource source, Image& image);

}  // namespace imaging::jxl

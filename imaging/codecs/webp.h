// WebP (lossy, lossless, with alpha; of an animation the first frame as the
// canvas shows it), through libwebp and its demuxer.
#pragma once

#include "imaging/byte_source.h"
#include "imaging/image.h"

namespace imaging::webp {

// Fills `image` from `source` or refuses (false, with the reason in the last-error text).
bool Read(ByteSource source, Image& image);

}  // namespace imaging::webp

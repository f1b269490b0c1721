// JPEG 2000: JP2 files and raw J2K code streams through OpenJPEG.
#pragma once

#include "imaging/byte_sink.h"
#include "imaging/byte_source.h"
#include "imaging/image.h"

namespace imaging::jpeg2000 {

// Fills `image` from `source` or refuses (false, with the reason in the last-error text).
bool Read(ByteSource source, Image& image);

}  // namespace imaging::jpeg2000

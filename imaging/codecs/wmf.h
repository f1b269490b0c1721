// Windows metafile (placeable), played by libwmf on Linux and by GDI on Windows.
#pragma once

#include "imaging/byte_sink.h"
#include "imaging/byte_source.h"
#include "imaging/image.h"

namespace imaging::wmf {

// Fills `image` from `source` or refuses (false, with the reason in the last-error text).
bool Read(ByteSource source, Image& image);

}  // namespace imaging::wmf

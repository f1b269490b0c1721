// Windows BMP / DIB: the reader takes the file header or a bare info header;
// the writer puts the bitmap out exactly as held.
#pragma once

#include "imaging/byte_sink.h"
#include "imaging/byte_source.h"
#include "imaging/image.h"

namespace imaging::bmp {

// Fills `image` from `source` or refuses (false, with the reason in the last-error text).
bool Read(ByteSource source, Image& image);
// Writes `image` to `sink`; false when the image is refused or a write failed.
// The image is only read; it is not const so that a refusal can set its last-error text.
bool Write(Image& image, ByteSink& sink);

}  // namespace imaging::bmp

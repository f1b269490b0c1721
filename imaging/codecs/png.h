// PNG through libpng.
#pragma once

#include "imaging/byte_sink.h"
#include "imaging/byte_source.h"
#include "imaging/codecs/png_deflate.h"
#include "imaging/image.h"

namespace imaging::png {

// Fills `image` from `source` or refuses (false, with the reason in the last-error text).
bool Read(ByteSource source, Image& image);
// Writes `image` to `sink`; false when the image is refused or a write failed.
// The image is only read; it is not const so that a refusal can set its last-error text.
bool Write(Image& image, ByteSink& sink);
// The same with the image data deflated on `threading.threads` threads in
// slices of `threading.sliceBytes` (tests choose them; Write takes the defaults).
bool Write(Image& image, ByteSink& sink, const Threading& threading);

}  // namespace imaging::png

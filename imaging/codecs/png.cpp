#include "imaging/codecs/png.h"

namespace imaging::png {

bool Read(ByteSource, Image& image) {
    return image.Fail("png: reader not built yet");
}

bool Write(Image& image, ByteSink&) {
    return image.Fail("png: writer not built yet");
}

}  // namespace imaging::png

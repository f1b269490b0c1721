#include "imaging/codecs/jpeg.h"

namespace imaging::jpeg {

bool Read(ByteSource, Image& image) {
    return image.Fail("jpeg: reader not built yet");
}

bool Write(Image& image, ByteSink&) {
    return image.Fail("jpeg: writer not built yet");
}

}  // namespace imaging::jpeg

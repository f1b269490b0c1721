#include "imaging/codecs/ico.h"

namespace imaging::ico {

bool Read(ByteSource, Image& image) {
    return image.Fail("ico: reader not built yet");
}

bool Write(Image& image, ByteSink&) {
    return image.Fail("ico: writer not built yet");
}

}  // namespace imaging::ico

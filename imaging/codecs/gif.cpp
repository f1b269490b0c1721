#include "imaging/codecs/gif.h"

namespace imaging::gif {

bool Read(ByteSource, Image& image) {
    return image.Fail("gif: reader not built yet");
}

bool Write(Image& image, ByteSink&) {
    return image.Fail("gif: writer not built yet");
}

}  // namespace imaging::gif

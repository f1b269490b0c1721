#include "imaging/codecs/tga.h"

namespace imaging::tga {

bool Read(ByteSource, Image& image) {
    return image.Fail("tga: reader not built yet");
}

}  // namespace imaging::tga

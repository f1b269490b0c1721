#include "imaging/codecs/pcx.h"

namespace imaging::pcx {

bool Read(ByteSource, Image& image) {
    return image.Fail("pcx: reader not built yet");
}

}  // namespace imaging::pcx

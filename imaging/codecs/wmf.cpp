#include "imaging/codecs/wmf.h"

namespace imaging::wmf {

bool Read(ByteSource, Image& image) {
    return image.Fail("wmf: reader not built yet");
}

}  // namespace imaging::wmf

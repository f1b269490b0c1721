#include "imaging/codecs/jpeg2000.h"

namespace imaging::jpeg2000 {

bool Read(ByteSource, Image& image) {
    return image.Fail("jpeg2000: reader not built yet");
}

}  // namespace imaging::jpeg2000

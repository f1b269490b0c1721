#include "imaging/codecs/pnm.h"

namespace imaging::pnm {

bool Read(ByteSource, Image& image) {
    return image.Fail("pnm: reader not built yet");
}

}  // namespace imaging::pnm

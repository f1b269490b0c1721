#include "imaging/codecs/mif.h"

namespace imaging::mif {

bool Read(ByteSource, Image& image) {
    return image.Fail("mif: reader not built yet");
}

}  // namespace imaging::mif

#include "imaging/codecs/sunraster.h"

namespace imaging::sunraster {

bool Read(ByteSource, Image& image) {
    return image.Fail("sunraster: reader not built yet");
}

}  // namespace imaging::sunraster

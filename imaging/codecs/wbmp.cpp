#include "imaging/codecs/wbmp.h"

namespace imaging::wbmp {

bool Read(ByteSource, Image& image) {
    return image.Fail("wbmp: reader not built yet");
}

}  // namespace imaging::wbmp

#include "imaging/codecs/tiff.h"

namespace imaging::tiff {

bool Read(ByteSource, Image& image) {
    return image.Fail("tiff: reader not built yet");
}

}  // namespace imaging::tiff

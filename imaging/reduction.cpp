#include "imaging/reduction.h"

namespace imaging {

bool DecreaseBpp(Image& image, uint32_t, bool, const std::vector<RgbQuad>*, uint32_t) {
    return image.Fail("DecreaseBpp: not built yet");
}

}  // namespace imaging

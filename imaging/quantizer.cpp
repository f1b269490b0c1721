#include "imaging/quantizer.h"

namespace imaging {

CQuantizer::CQuantizer() = default;
CQuantizer::~CQuantizer() = default;

bool CQuantizer::Create(uint32_t, uint32_t) {
    live_ = true;
    return true;
}

bool CQuantizer::ProcessImage(const uint8_t*) {
    return false;
}

uint32_t CQuantizer::GetColorCount() const {
    return 0;
}

void CQuantizer::SetColorTable(std::vector<RgbQuad>&) {}

void CQuantizer::Free() {
    live_ = false;
}

}  // namespace imaging

// The transform of a decoded picture's colours into sRGB (Little CMS), for
// the readers of today's formats.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/codecs/decoded_picture.h"

namespace imaging {

// RGB samples (with alpha, left alone, when `withAlpha`) of 8 bits or 16
// in, blue-green-red bytes out. False (no transform) when the picture is in
// sRGB already, or in a space this reader does not convert. For 8-bit
// samples of a matrix-and-curves profile Little CMS takes its 1.14
// fixed-point path; this transform makes the same tables from the same
// curves and matrix and runs them itself, inline over the row, which gives
// the same bytes at about a third of the cost. Anything else, or tables
// that do not agree with Little CMS on a probe of colours, goes through
// cmsDoTransform. Run may be called on several threads at once.
class SrgbTransform {
public:
    SrgbTransform(const ColourSpace& colour, bool withAlpha, bool eightBit);
    SrgbTransform(const SrgbTransform&) = delete;
    SrgbTransform& operator=(const SrgbTransform&) = delete;
    ~SrgbTransform();

    explicit operator bool() const;
    bool eightBit() const { return eightBit_; }
    void Run(const void* rgb, uint8_t* bgr, uint32_t pixels) const;

    // For the tests: whether Run takes the tables, and Little CMS's own run.
    bool HasOwnTables() const;
    void RunLittleCms(const void* rgb, uint8_t* bgr, uint32_t pixels) const;

    struct State;

private:
    bool IsIdentity() const;

    size_t samples_;
    bool eightBit_;
    std::unique_ptr<State> state_;
};

}  // namespace imaging

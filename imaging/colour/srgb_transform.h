// The transform of a picture's colours into sRGB (Little CMS, relative
// colorimetric): the one colour step every reader's pictures go through.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/colour/colour_space.h"

namespace imaging {

// Samples of 8 bits or 16 in (`samples` says which and in what order),
// blue-green-red bytes out, or one grey byte a pixel for grey samples. False
// (no transform) when the picture is within one level of sRGB already, or its
// profile cannot be opened or does not fit the samples: the picture is then
// taken as it stands.
//
// For 8-bit samples of a matrix-and-curves profile Little CMS takes its 1.14
// fixed-point path; this transform makes the same tables from the same curves
// and matrix and runs them itself, inline over the row, which gives the same
// bytes at about a third of the cost. Tables that do not agree with Little CMS
// on a probe of colours, and every other profile, go through cmsDoTransform.
// Grey goes through a table of every level, made by Little CMS. Samples of 16
// bits are transformed without Little CMS's optimisation, which would
// otherwise quantise them on a grid coarser than 8 bits. Run may be called on
// several threads at once, and with `in` and `out` the same row for Bgr.
class SrgbTransform {
public:
    SrgbTransform(const ColourSpace& colour, ColourSamples samples, bool eightBit);
    SrgbTransform(const SrgbTransform&) = delete;
    SrgbTransform& operator=(const SrgbTransform&) = delete;
    ~SrgbTransform();

    explicit operator bool() const;
    bool eightBit() const { return eightBit_; }
    ColourSamples samples() const { return kind_; }
    void Run(const void* in, uint8_t* out, uint32_t pixels) const;

    // For the tests: whether Run takes the tables, and Little CMS's own run.
    bool HasOwnTables() const;
    void RunLittleCms(const void* in, uint8_t* out, uint32_t pixels) const;

    struct State;

private:
    bool IsIdentity() const;
    bool MakeGreyLevels();

    ColourSamples kind_;
    size_t samples_;  // a pixel's samples
    bool grey_;
    bool eightBit_;
    std::unique_ptr<State> state_;
};

}  // namespace imaging

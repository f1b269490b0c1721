// Where the colours of a picture are defined, as its file says, and what its
// samples are. Every reader hands this to the one colour step (imaging/colour/)
// that brings the picture into sRGB.
#pragma once

#include <cstdint>
#include <vector>

namespace imaging {

// An ICC profile wins; without one, the primaries and transfer of an nclx box
// (ITU-T H.273 code points, with the primaries already as chromaticities);
// without either, sRGB. For grey samples only the transfer (and the white)
// of an nclx box counts.
struct ColourSpace {
    std::vector<uint8_t> icc;
    bool hasPrimaries = false;
    double red[2] = {}, green[2] = {}, blue[2] = {}, white[2] = {};
    int transfer = 2;  // 2: unspecified

    bool operator==(const ColourSpace&) const = default;
};

// The samples a transform takes, one or two bytes each (the machine's order).
enum class ColourSamples {
    Rgb,
    Rgba,          // alpha left alone
    Bgr,           // a 24-bit bitmap row, converted in place
    Grey,          // grey out, one byte a pixel
    GreyAlpha,     // alpha left alone, grey out
    Cmyk,          // 0 is no ink
    InvertedCmyk,  // Adobe's CMYK and YCCK JPEGs: 255 is no ink
};

}  // namespace imaging

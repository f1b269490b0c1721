// AVIF's YCbCr to RGB as its reference decoder (libavif 0.11, avifdec)
// computes it: 4:2:0 and 4:2:2 chroma upsampled bilinearly (the nearest
// chroma sample 9/16, the two beside it 3/16 each, the diagonal one 1/16; in
// 4:2:2 3/4 and 1/4 along the row), chroma sited between the luma samples,
// in single-precision floating point, RGB rounded from [0, 1] to the output
// depth. libheif takes the nearest chroma sample instead, which is what
// HEIF's reference decoder gives, so only the AVIF reader converts here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imaging::avif_chroma {

struct YcbcrPicture {
    const uint8_t* planes[3] = {};  // Y, Cb, Cr: 8-bit samples, or 16-bit in the machine's order
    ptrdiff_t strides[3] = {};      // bytes a row
    int width = 0, height = 0;      // of the luma plane
    int bits = 8;                   // 8, 10 or 12
    bool halfWidth = false, halfHeight = false;  // 4:2:2: half width; 4:2:0: both
};

// True when libavif converts pictures of these matrix coefficients (ITU-T
// H.273) by the ordinary YCbCr formulas (BT.709, BT.601, FCC, SMPTE 240M,
// BT.2020 non-constant, and 2, none stated): the others are left to libheif.
bool ConvertsMatrix(int matrixCoefficients);

// `picture` into three planes of `outBits` (8: one byte a sample; 16: two,
// in the machine's order), each `outStride` bytes a row.
void ToRgb(const YcbcrPicture& picture, int matrixCoefficients, bool fullRange, int outBits, uint8_t* const rgb[3],
           ptrdiff_t outStride);

}  // namespace imaging::avif_chroma

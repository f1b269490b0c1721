/*
 * Converts planar YCbCr to separate R, G and B planes in floating point. ToRgb turns the matrix
 * number into weights, builds tables from code value to float, then for each pixel looks up luma,
 * takes or interpolates chroma, applies the matrix and rounds to the output depth. ConvertsMatrix
 * has to be asked first, since an unsupported number would get the default weights without any
 * error.
 */
#include "imaging/codecs/avif_chroma.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace imaging::avif_chroma {

namespace {

// kr and kb of the matrices libavif knows; 2 (none stated) takes BT.601's,
// as in libavif (avifdec's pictures of such files agree only so).
void Coefficients(int matrix, float& kr, float& kb) {
    // These serve matrix 1 and any number without a case below.
    kr = 0.2126f, kb = 0.0722f;
    switch (matrix) {
        case 4: kr = 0.30f, kb = 0.11f; break;
        case 2:
        case 5:
        case 6: kr = 0.299f, kb = 0.114f; break;
        case 7: kr = 0.212f, kb = 0.087f; break;
        case 9: kr = 0.2627f, kb = 0.0593f; break;
        default: break;
    }
}

unsigned SampleAt(const uint8_t* row, int bits, int x, unsigned maximum) {
    if (bits == 8) return row[x];
    uint16_t sample;
    std::memcpy(&sample, row + 2 * size_t(x), 2);
    // The cap keeps the table index in bounds: in a 10-bit picture a stored 1100 reads as 1023.
    return std::min<unsigned>(sample, maximum);
}

}  // namespace

bool ConvertsMatrix(int matrix) {
    return matrix == 1 || matrix == 2 || matrix == 4 || matrix == 5 || matrix == 6 || matrix == 7 || matrix == 9;
}

void ToRgb(const YcbcrPicture& picture, int matrix, bool fullRange, int outBits, uint8_t* const rgb[3],
           ptrdiff_t outStride) {
    float kr, kb;
    Coefficients(matrix, kr, kb);
    const float kg = 1.0f - kr - kb;
    const int bits = picture.bits;
    const unsigned maximum = (1u << bits) - 1;
    // libavif's tables of each code value as a float: luma over [0, 1],
    // chroma over [-0.5, 0.5].
    const float biasY = fullRange ? 0.0f : float(16 << (bits - 8));
    const float biasUV = float(1 << (bits - 1));
    // Limited range scales with the depth: at 10 bits the luma bias is 64 and the range 876, so 64
    // to 940 maps to 0 to 1. Codes outside that leave the interval and are clamped only after the
    // matrix.
    const float rangeY = fullRange ? float(maximum) : float(219 << (bits - 8));
    const float rangeUV = fullRange ? float(maximum) : float(224 << (bits - 8));
    std::vector<float> tableY(maximum + 1), tableUV(maximum + 1);
    for (unsigned v = 0; v <= maximum; ++v) {
        tableY[v] = (float(v) - biasY) / rangeY;
        tableUV[v] = (float(v) - biasUV) / rangeUV;
    }
    const float outMaximum = float((1u << outBits) - 1);
    const int shiftX = picture.halfWidth ? 1 : 0, shiftY = picture.halfHeight ? 1 : 0;
    for (int j = 0; j < picture.height; ++j) {
        const int uvJ = j >> shiftY;
        // The neighbouring chroma row: the one nearer to this luma row; none
        // at the first row, at an odd last row, and in 4:2:2.
        int adjacentRow = 0;
        // Luma row 2 blends chroma rows 1 and 0, luma row 3 chroma rows 1 and 2. With a height of
        // 4 there is no chroma row 2, so row 3 uses its own row twice.
        if (shiftY && j != 0 && !(j == picture.height - 1 && j % 2 != 0)) adjacentRow = j % 2 != 0 ? 1 : -1;
        const uint8_t* luma = picture.planes[0] + picture.strides[0] * j;
        const uint8_t* cb[2] = {picture.planes[1] + picture.strides[1] * uvJ,
                                picture.planes[1] + picture.strides[1] * (uvJ + adjacentRow)};
        const uint8_t* cr[2] = {picture.planes[2] + picture.strides[2] * uvJ,
                                picture.planes[2] + picture.strides[2] * (uvJ + adjacentRow)};
        uint8_t* out[3] = {rgb[0] + outStride * j, rgb[1] + outStride * j, rgb[2] + outStride * j};
        for (int i = 0; i < picture.width; ++i) {
            const float y = tableY[SampleAt(luma, bits, i, maximum)];
            const int uvI = i >> shiftX;
            float u, v;
            if (!shiftX && !shiftY) {
                u = tableUV[SampleAt(cb[0], bits, uvI, maximum)];
                v = tableUV[SampleAt(cr[0], bits, uvI, maximum)];
            } else {
                int adjacentColumn = 0;
                if (i != 0 && !(i == picture.width - 1 && i % 2 != 0)) adjacentColumn = i % 2 != 0 ? 1 : -1;
                const int other = uvI + adjacentColumn;
                // The weights are 3/4 and 1/4 along each axis and sum to one. In 4:2:2 both row
                // pointers are equal, which leaves 3/4 of the own column and 1/4 of the neighbour.
                u = tableUV[SampleAt(cb[0], bits, uvI, maximum)] * (9.0f / 16.0f) +
                    tableUV[SampleAt(cb[0], bits, other, maximum)] * (3.0f / 16.0f) +
                    tableUV[SampleAt(cb[1], bits, uvI, maximum)] * (3.0f / 16.0f) +
                    tableUV[SampleAt(cb[1], bits, other, maximum)] * (1.0f / 16.0f);
                v = tableUV[SampleAt(cr[0], bits, uvI, maximum)] * (9.0f / 16.0f) +
                    tableUV[SampleAt(cr[0], bits, other, maximum)] * (3.0f / 16.0f) +
                    tableUV[SampleAt(cr[1], bits, uvI, maximum)] * (3.0f / 16.0f) +
                    tableUV[SampleAt(cr[1], bits, other, maximum)] * (1.0f / 16.0f);
            }
            const float r = y + (2 * (1 - kr)) * v;
            const float b = y + (2 * (1 - kb)) * u;
            // Luma is kr * r + kg * g + kb * b; solving that for g gives the division by kg.
            const float g = y - ((2 * ((kr * (1 - kr) * v) + (kb * (1 - kb) * u))) / kg);
            const float values[3] = {std::clamp(r, 0.0f, 1.0f), std::clamp(g, 0.0f, 1.0f), std::clamp(b, 0.0f, 1.0f)};
            for (int c = 0; c < 3; ++c) {
                if (outBits == 8) {
                    // Adding a half before the cast rounds to nearest: 0.5 at 8 bits gives 127.5 +
                    // 0.5 = 128. The clamp above keeps the result within the output depth.
                    out[c][i] = uint8_t(0.5f + values[c] * outMaximum);
                } else {
                    const uint16_t sample = uint16_t(0.5f + values[c] * outMaximum);
                    std::memcpy(out[c] + 2 * size_t(i), &sample, 2);
                }
            }
        }
    }
}

}  // namespace imaging::avif_chroma

/*
 * Places one decoded row at a time into a bitmap already made at its upright size, so a picture is
 * turned as it is read, without a second full copy. Orientations 1 to 4 send a stored row to one
 * upright row, 5 to 8 to one upright column. Rows may come in any order, but at 1 and 4 bits
 * neighbouring columns share bytes, so such calls must not overlap in time.
 */
#include "imaging/orientation.h"

#include <cstring>

namespace imaging {

namespace {

// The leftmost pixel sits in the highest bits: at depth 4, x = 5 is the low half of byte 2; at
// depth 1, x = 10 is bit 5 of byte 1.
unsigned IndexAt(const uint8_t* row, uint32_t x, int depth) {
    if (depth == 4) return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

void PutIndexAt(uint8_t* row, uint32_t x, int depth, unsigned value) {
    if (depth == 4) {
        uint8_t& byte = row[x >> 1];
        // The other half of the byte is kept, since it belongs to the neighbouring pixel.
        byte = (x & 1) ? uint8_t((byte & 0xF0) | (value & 0x0F)) : uint8_t((byte & 0x0F) | value << 4);
        return;
    }
    const uint8_t mask = uint8_t(0x80 >> (x & 7));
    row[x >> 3] = value ? uint8_t(row[x >> 3] | mask) : uint8_t(row[x >> 3] & ~mask);
}

// Copies pixel `from` of `in` to pixel `to` of `out`.
void CopyPixel(const uint8_t* in, uint32_t from, uint8_t* out, uint32_t to, int depth) {
    if (depth >= 8) {
        const size_t size = size_t(depth / 8);
        std::memcpy(out + size_t(to) * size, in + size_t(from) * size, size);
        return;
    }
    PutIndexAt(out, to, depth, IndexAt(in, from, depth));
}

}  // namespace

void PlaceStoredRow(Image& image, int orientation, uint32_t storedWidth, uint32_t storedHeight, uint32_t y,
                    const uint8_t* pixels, const uint8_t* alpha) {
    if (orientation < 1 || orientation > 8) orientation = 1;
    const int depth = image.BitsPerPixel();
    const uint32_t uprightWidth = image.Width();
    // The alpha layer is stored bottom row first, one byte per pixel without row padding.
    auto alphaRow = [&](uint32_t topDownRow) {
        return image.Alpha() + size_t(image.Height() - 1 - topDownRow) * uprightWidth;
    };
    const bool withAlpha = alpha && image.AlphaIsValid();

    if (!OrientationSwapsSides(orientation)) {
        // 1 as stored, 2 mirrored, 3 turned half round, 4 flipped upside down.
        const uint32_t row = (orientation == 3 || orientation == 4) ? storedHeight - 1 - y : y;
        const bool mirror = orientation == 2 || orientation == 3;
        uint8_t* out = image.TopDownRow(row);
        uint8_t* outAlpha = withAlpha ? alphaRow(row) : nullptr;
        if (!mirror) {
            // Rounded up to whole bytes: 10 pixels at depth 1 take 2.
            std::memcpy(out, pixels, size_t((uint64_t(storedWidth) * depth + 7) / 8));
            if (outAlpha) std::memcpy(outAlpha, alpha, storedWidth);
            return;
        }
        for (uint32_t x = 0; x < storedWidth; ++x) {
            CopyPixel(pixels, x, out, storedWidth - 1 - x, depth);
            if (outAlpha) outAlpha[storedWidth - 1 - x] = alpha[x];
        }
        return;
    }
    // 5 to 8: stored row y becomes a column, read down (5, 6) or up (7, 8).
    const uint32_t column = (orientation == 5 || orientation == 8) ? y : storedHeight - 1 - y;
    // With a 4 x 3 picture at orientation 6, row 0 fills column 2 downwards, so the stored top
    // left corner ends at the top right.
    const bool upward = orientation == 7 || orientation == 8;
    for (uint32_t x = 0; x < storedWidth; ++x) {
        const uint32_t row = upward ? storedWidth - 1 - x : x;
        CopyPixel(pixels, x, image.TopDownRow(row), column, depth);
        if (withAlpha) alphaRow(row)[column] = alpha[x];
    }
}

}  // namespace imaging

// The Orientation tag that EXIF and TIFF share (1 to 8): how the stored
// picture must be turned to stand upright. Both the JPEG and the TIFF reader
// place their decoded rows through here.
#pragma once

#include <cstdint>

#include "imaging/image.h"

namespace imaging {

// 5 to 8 exchange rows and columns: the upright picture is as wide as the
// stored one is tall.
inline bool OrientationSwapsSides(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

// Puts stored row `y` of a storedWidth x storedHeight picture where it stands
// upright in `image` (already made at the upright size). `pixels` holds the
// row at the image's depth, packed as a bitmap row is; `alpha`, when not
// null, one byte per pixel for the alpha layer. A value outside 1 to 8 is
// taken as 1, the picture as stored.
void PlaceStoredRow(Image& image, int orientation, uint32_t storedWidth, uint32_t storedHeight, uint32_t y,
                    const uint8_t* pixels, const uint8_t* alpha);

}  // namespace imaging

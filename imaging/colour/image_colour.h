// The colour step of the readers that fill a bitmap themselves (JPEG, PNG,
// TIFF, JPEG 2000, BMP): the bitmap as the file stored it becomes sRGB.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/colour/colour_space.h"
#include "imaging/colour/srgb_transform.h"
#include "imaging/image.h"

namespace imaging {

// The same step for a reader that converts each band of rows as it decodes
// them, while they are still in the cache, instead of the whole bitmap once
// it is done: rows of 24-bit blue-green-red pixels, or of 8-bit grey levels
// for `grey` (a bitmap whose palette is the grey ramp and has no transparent
// entry). The bytes are those ConvertToSrgb gives such a bitmap. False when
// the picture stays as it is.
class SrgbRows {
public:
    SrgbRows(const ColourSpace& colour, bool grey);

    explicit operator bool() const { return bool(*transform_); }
    // In place; on the calling thread.
    void Convert(uint8_t* row, uint32_t pixels) const { transform_->Run(row, row, pixels); }

private:
    std::shared_ptr<const SrgbTransform> transform_;
};

// `colour` describes the samples the reader put into `image`; `grey` says
// they are grey levels (a grey picture's ramp, or the grey entries of a
// low-depth grey palette) rather than colours. A 24-bit bitmap is converted
// row by row, an 8-bit grey one level by level (it keeps its ramp), a
// palette through its entries. A profile that is missing, broken, within one
// level of sRGB or not of the samples' kind leaves the image as it is.
void ConvertToSrgb(Image& image, const ColourSpace& colour, bool grey);

// Asked by every reader before its picture goes through the colour step
// (ConvertToSrgb or a transform of its own): false, with `image`'s last-error
// text saying after `format` that Little CMS cannot be loaded, when `colour`
// needs converting and the library cannot be had. Little CMS is opened here,
// the first time a picture needs it. A picture whose colours cannot be
// brought into sRGB is refused rather than written in colours it does not
// have.
bool ColourStepUsable(const ColourSpace& colour, const char* format, Image& image);

}  // namespace imaging

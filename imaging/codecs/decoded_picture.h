// What the libraries of today's formats (WebP, HEIF, AVIF, JPEG XL) hand
// over, interleaved samples top row first, and the one way such a picture
// becomes an image: colours in sRGB (through Little CMS when the file says
// they are in another space), alpha unmultiplied into the alpha layer, 24 bits
// (8 with the grey ramp for grey pictures), upright, with its resolution.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/colour/colour_space.h"
#include "imaging/image.h"

namespace imaging {

struct DecodedPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 0;   // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    int bits = 8;       // significant bits of a sample, 8 to 16
    const uint8_t* pixels = nullptr;  // one byte a sample for 8 bits, else two in the machine's order
    size_t stride = 0;  // bytes from one row to the next
    // Or, for 8-bit colour, one plane a channel (red, green, blue, then
    // alpha), as a decoder keeps them: `pixels` is then unused, and the rows
    // are interleaved as they are placed, which costs no whole-picture copy.
    const uint8_t* planes[4] = {};
    size_t planeStrides[4] = {};
    bool premultiplied = false;
    ColourSpace colour;
    int orientation = 1;      // as the EXIF tag counts it; 1 stands as stored
    const uint8_t* exif = nullptr;  // a TIFF header and its IFDs, for the resolution
    size_t exifSize = 0;
    bool exifOrientation = false;  // the EXIF orientation replaces `orientation`
};

// True when a width x height picture of `channels` may be made under the
// depth rule; readers ask before the library decodes a pixel.
bool PictureAllowed(uint64_t width, uint64_t height, int channels);

// Fills `image` from `picture`, recording `formatCode`. False (with the
// last-error text) when the size is refused or memory cannot be had.
bool PlacePicture(const DecodedPicture& picture, int32_t formatCode, Image& image);

}  // namespace imaging

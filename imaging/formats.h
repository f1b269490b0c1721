// Image format codes: which reader made an image, and which writer to use.
#pragma once

#include <cstdint>

namespace imaging {

enum ImageFormat : int32_t {
    IMAGE_FORMAT_UNKNOWN = 0,  // detect by content
    IMAGE_FORMAT_BMP = 1,
    IMAGE_FORMAT_GIF = 2,
    IMAGE_FORMAT_JPG = 3,
    IMAGE_FORMAT_PNG = 4,
    IMAGE_FORMAT_ICO = 5,
    // Read only.
    IMAGE_FORMAT_TIF = 6,
    IMAGE_FORMAT_TGA = 7,
    IMAGE_FORMAT_PCX = 8,
    IMAGE_FORMAT_WBMP = 9,
    IMAGE_FORMAT_WMF = 10,
    IMAGE_FORMAT_JP2 = 11,
    IMAGE_FORMAT_JPC = 12,
    IMAGE_FORMAT_PGX = 13,
    IMAGE_FORMAT_PNM = 14,
    IMAGE_FORMAT_RAS = 15,
    // Today's formats, read only.
    IMAGE_FORMAT_WEBP = 16,
    IMAGE_FORMAT_HEIF = 17,
    IMAGE_FORMAT_AVIF = 18,
    IMAGE_FORMAT_JXL = 19,
};

inline constexpr int32_t kLastImageFormat = IMAGE_FORMAT_JXL;

}  // namespace imaging

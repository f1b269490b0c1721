// The few facts this kit takes from a JPEG file's Exif APP1 segment: the
// orientation and the resolution of IFD0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imaging::jpeg {

struct ExifFacts {
    // 1..8 as the Orientation tag counts them; 1 when absent or out of range.
    int orientation = 1;
    bool hasResolution = false;
    double xDotsPerInch = 0;
    double yDotsPerInch = 0;
};

// `data` is the APP1 payload after the "Exif\0\0" identifier: a TIFF header
// and its IFDs. Every offset is checked against `size`; whatever does not fit
// is ignored, so a damaged block gives the defaults.
ExifFacts ParseExif(const uint8_t* data, size_t size);

// True when an APP1 payload begins with the Exif identifier; `tiffStart` is
// then the number of bytes to skip to reach the TIFF header.
bool IsExifSegment(const uint8_t* data, size_t size, size_t& tiffStart);

}  // namespace imaging::jpeg

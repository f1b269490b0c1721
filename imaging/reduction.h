// Rebuilding an image at a lower depth with a given palette, each pixel mapped
// to its nearest palette entry.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/image.h"

namespace imaging {

// Rebuilds `image` at 1, 4 or 8 bits per pixel. `palette`, when given and
// holding at least 2^bitsPerPixel entries, supplies the new palette.
// False when the image has no bitmap, is shallower than asked, or the new
// bitmap cannot be made; the image is then unchanged.
bool DecreaseBpp(Image& image, uint32_t bitsPerPixel, bool errorDiffusion, const std::vector<RgbQuad>* palette,
                 uint32_t clrImportant);

// The nearest-entry search: the fastest that the processor offers (the
// default), 128-bit vectors, or plain code. All give the same indices; tests
// run each of them.
enum class NearestSearch { kFastest, kSse2, kPortable };
void ChooseNearestSearch(NearestSearch search);

// Threads that map the pixels of one image: 0 (the default) for one per
// core. Every count gives the same indices; tests run several.
void ChooseReductionThreads(unsigned threads);

}  // namespace imaging

// The octree colour quantiser that builds a GIF palette. One quantiser lives
// through a whole batch run, so each palette is built from every image reduced
// so far in the run.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/image.h"

namespace imaging {

class CQuantizer {
public:
    CQuantizer();
    virtual ~CQuantizer();
    CQuantizer(const CQuantizer&) = delete;
    CQuantizer& operator=(const CQuantizer&) = delete;

    // Makes an empty quantiser live; on a live one it changes nothing.
    bool Create(uint32_t maxColors, uint32_t colorBits);
    // Adds every pixel of the DIB to the tree; false for an unsupported depth
    // or when a tree node cannot be allocated.
    bool ProcessImage(const uint8_t* dib);
    uint32_t GetColorCount() const;
    void SetColorTable(std::vector<RgbQuad>& palette);
    void Free();
    bool IsLive() const { return live_; }

private:
    bool live_ = false;
};

}  // namespace imaging

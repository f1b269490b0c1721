// Feeds bytes to detection: every reader in its order sees them.
#include <cstddef>
#include <cstdint>

#include "imaging/image.h"
#include "imaging/image_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    imaging::Image image;
    if (imaging::DecodeBytes(data, size, image)) {
        // The held bitmap must agree with its own header.
        volatile uint8_t sink = 0;
        for (size_t i = 0; i < image.DibSize(); i += 4096) sink = sink + image.Dib()[i];
        if (image.AlphaIsValid()) sink = sink + image.Alpha()[size_t(image.Width()) * image.Height() - 1];
    }
    return 0;
}

// Feeds bytes straight to one reader of today's formats (chosen when the
// target is built: IMGBATCH_FUZZ_READER names its namespace), past the
// readers that stand before it in detection.
#include <cstddef>
#include <cstdint>

#include "imaging/codecs/avif.h"
#include "imaging/codecs/heif.h"
#include "imaging/codecs/jxl.h"
#include "imaging/codecs/webp.h"
#include "imaging/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    imaging::Image image;
    if (imaging::IMGBATCH_FUZZ_READER::Read(imaging::ByteSource{data, size}, image)) {
        // The held bitmap and alpha layer must agree with the header.
        volatile uint8_t sink = 0;
        for (size_t i = 0; i < image.DibSize(); i += 4096) sink = sink + image.Dib()[i];
        sink = sink + image.Dib()[image.DibSize() - 1];
        if (image.AlphaIsValid()) sink = sink + image.Alpha()[size_t(image.Width()) * image.Height() - 1];
    }
    return 0;
}

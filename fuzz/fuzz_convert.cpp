// Decodes the bytes and writes the image to every target format, through the
// same files and atomic output as the batch run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "imaging/formats.h"
#include "imaging/image.h"
#include "imaging/image_object.h"
#include "imaging/quantizer.h"
#include "imaging/reduction.h"

namespace {

const std::string& OutputDirectory() {
    static const std::string directory = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/imgbatch-fuzz-XXXXXX";
        return std::string(mkdtemp(pattern.data()) ? pattern : "/tmp");
    }();
    return directory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Large pictures only slow the fuzzer down; their readers are exercised by
    // the detection target.
    imaging::Image image;
    if (!imaging::DecodeBytes(data, size, image)) return 0;
    if (uint64_t(image.Width()) * image.Height() > 1 << 20) return 0;
    const std::string base = OutputDirectory() + "/out";
    for (int32_t code : {imaging::IMAGE_FORMAT_BMP, imaging::IMAGE_FORMAT_JPG, imaging::IMAGE_FORMAT_PNG,
                         imaging::IMAGE_FORMAT_ICO, imaging::IMAGE_FORMAT_GIF}) {
        imaging::Save(image, base + std::to_string(code), code);
    }
    if (image.BitsPerPixel() > 8) {
        imaging::CQuantizer quantizer;
        quantizer.Create(256, 7);
        quantizer.ProcessImage(image.Dib());
        std::vector<imaging::RgbQuad> palette(256);
        quantizer.SetColorTable(palette);
        if (imaging::DecreaseBpp(image, 8, false, &palette, 256)) {
            imaging::Save(image, base + "-reduced", imaging::IMAGE_FORMAT_GIF);
        }
    }
    return 0;
}

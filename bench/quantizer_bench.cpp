// The GIF reduction of a photograph: feeding the octree, and mapping every
// pixel to its nearest palette entry.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/image.h"
#include "imaging/image_object.h"
#include "imaging/quantizer.h"
#include "imaging/reduction.h"

namespace {

// Times the reduction to 256 colours in two separate steps and then as a whole, on one shared
// photograph. BM_ProcessImage feeds the colour tree, BM_DecreaseBpp maps pixels to a palette
// prepared beforehand, and BM_GifReduction runs both with the palette made in between. The
// photograph itself is never altered: benchmarks that change pixels work on a copy. When it cannot
// be decoded the function returns null, and each benchmark skips itself.
const imaging::Image* Photograph() {
    // Decoded once and kept to the end of the process.
    static auto* object = [] {
        auto* loaded = new imaging::ImageObject;
        loaded->DecodeFromFile(std::string(IMGBATCH_SHARED_DIR) + "/corpus/main/bgr-kodim23.bmp",
                               imaging::IMAGE_FORMAT_UNKNOWN);
        return loaded;
    }();
    return object->IsValid() ? object->image() : nullptr;
}

// Create with the same size and depth gives a DIB of the same length, so the whole block, header
// included, can be copied at once.
void CopyImage(const imaging::Image& from, imaging::Image& to) {
    to.Create(from.Width(), from.Height(), from.BitsPerPixel());
    std::memcpy(to.Dib(), from.Dib(), from.DibSize());
}

void BM_ProcessImage(benchmark::State& state) {
    const imaging::Image* photo = Photograph();
    if (!photo) {
        state.SkipWithError("bgr-kodim23.bmp not found");
        return;
    }
    for (auto _ : state) {
        // A new quantiser on each pass, so no pass starts from the colours of the one before.
        imaging::CQuantizer quantizer;
        quantizer.Create(256, 7);
        benchmark::DoNotOptimize(quantizer.ProcessImage(photo->Dib()));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(photo->Width()) * photo->Height());
}
BENCHMARK(BM_ProcessImage)->Unit(benchmark::kMillisecond);

void BM_DecreaseBpp(benchmark::State& state) {
    const imaging::Image* photo = Photograph();
    if (!photo) {
        state.SkipWithError("bgr-kodim23.bmp not found");
        return;
    }
    imaging::CQuantizer quantizer;
    quantizer.Create(256, 7);
    // The tree must be fed before the colour table is read from it, and the palette needs its 256
    // entries before SetColorTable fills them.
    quantizer.ProcessImage(photo->Dib());
    std::vector<imaging::RgbQuad> palette(256);
    quantizer.SetColorTable(palette);
    imaging::Image image;
    for (auto _ : state) {
        // DecreaseBpp turns the image into 8 bits in place, so each pass needs a fresh copy; the
        // pause keeps the copying out of the time.
        state.PauseTiming();
        CopyImage(*photo, image);
        state.ResumeTiming();
        benchmark::DoNotOptimize(imaging::DecreaseBpp(image, 8, false, &palette, 256));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(photo->Width()) * photo->Height());
}
BENCHMARK(BM_DecreaseBpp)->Unit(benchmark::kMillisecond);

// The whole reduction as the batch run does it for one image.
void BM_GifReduction(benchmark::State& state) {
    const imaging::Image* photo = Photograph();
    if (!photo) {
        state.SkipWithError("bgr-kodim23.bmp not found");
        return;
    }
    imaging::Image image;
    for (auto _ : state) {
        state.PauseTiming();
        CopyImage(*photo, image);
        state.ResumeTiming();
        imaging::CQuantizer quantizer;
        quantizer.Create(256, 7);
        quantizer.ProcessImage(image.Dib());
        // Unlike in BM_DecreaseBpp, making the palette belongs to the measured time here.
        std::vector<imaging::RgbQuad> palette(256);
        quantizer.SetColorTable(palette);
        benchmark::DoNotOptimize(imaging::DecreaseBpp(image, 8, false, &palette, 256));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(photo->Width()) * photo->Height());
}
BENCHMARK(BM_GifReduction)->Unit(benchmark::kMillisecond);

}  // namespace

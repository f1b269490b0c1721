// Hot paths of the GIF and ICO codecs: LZW decoding and encoding of a real
// palette photograph, and icon reading and writing at the corpus's sizes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "imaging/codecs/gif.h"
#include "imaging/codecs/ico.h"
#include "imaging/image.h"

namespace {

// Times GIF and ICO reading and writing on memory buffers, with all file access done before the
// loops. The GIF pair shares the bytes from PaletteGif, which are loaded or made once per process;
// the writer decodes them first and then encodes the same image repeatedly. The ICO pair draws its
// own source image at the side given as the benchmark's argument, and the reader first encodes
// that image to have something to decode. Throughput in bytes refers to the encoded file, not to
// the pixels.
std::vector<uint8_t> FileBytes(const char* path) {
    std::vector<uint8_t> bytes;
    if (FILE* file = std::fopen(path, "rb")) {
        uint8_t buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
        std::fclose(file);
    }
    return bytes;
}

// A corpus palette GIF, or a noisy 768 x 512 stand-in when the corpus is absent.
const std::vector<uint8_t>& PaletteGif() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> file = FileBytes(IMGBATCH_SHARED_DIR "/corpus/main/pal-kodim20.gif");
        // A file that cannot be opened comes back empty, and that alone selects the generated
        // picture, so figures from machines with and without the corpus are not comparable.
        if (!file.empty()) return file;
        imaging::Image image;
        image.Create(768, 512, 8);
        for (uint32_t y = 0; y < 512; ++y) {
            uint8_t* row = image.StoredRow(y);
            // The shift binds tighter than the XOR, and the result is cut to a byte. At x = 400, y
            // = 300 this is (100 + 100) ^ (120000 >> 9) = 200 ^ 234 = 34.
            for (uint32_t x = 0; x < 768; ++x) row[x] = uint8_t((x / 4 + y / 3) ^ (x * y >> 9));
        }
        imaging::MemorySink sink;
        imaging::gif::Write(image, sink);
        return sink.bytes;
    }();
    return bytes;
}

void GifRead(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = PaletteGif();
    size_t pixels = 0;
    for (auto _ : state) {
        // A new image on each pass, so allocating and freeing the bitmap count towards the decode.
        // Its size must be noted inside the loop, as the image is gone afterwards.
        imaging::Image image;
        if (!imaging::gif::Read({bytes.data(), bytes.size()}, image)) state.SkipWithError("GIF refused");
        pixels = size_t(image.Width()) * image.Height();
        benchmark::DoNotOptimize(image.Pixels());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * pixels));
    state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}
BENCHMARK(GifRead)->Unit(benchmark::kMillisecond);

void GifWrite(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = PaletteGif();
    imaging::Image image;
    if (!imaging::gif::Read({bytes.data(), bytes.size()}, image)) {
        state.SkipWithError("GIF refused");
        return;
    }
    imaging::MemorySink sink;
    // Room for twice the input; clear() keeps the capacity, so passes that fit in it never
    // reallocate.
    sink.bytes.reserve(bytes.size() * 2);
    for (auto _ : state) {
        sink.bytes.clear();
        imaging::gif::Write(image, sink);
        benchmark::DoNotOptimize(sink.bytes.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * image.Width() * image.Height()));
    // The sink still holds the last pass's output, whose size stands for every pass.
    state.SetBytesProcessed(int64_t(state.iterations() * sink.bytes.size()));
}
BENCHMARK(GifWrite)->Unit(benchmark::kMillisecond);

// A 24-bit image with an alpha layer: written as a 32-bit icon.
void MakeIconSource(imaging::Image& image, uint32_t side) {
    image.Create(side, side, 24);
    for (uint32_t y = 0; y < side; ++y) {
        uint8_t* row = image.StoredRow(y);
        // Fills the pixel bytes only: at side 255 that is 765 bytes, while a DIB row is padded to
        // 768.
        for (uint32_t x = 0; x < side * 3; ++x) row[x] = uint8_t(x * 5 + y);
    }
    image.AlphaCreate();
    // One alpha byte a pixel, written only after AlphaCreate has made the layer. Pixels 0, 3, 6
    // and so on are fully transparent, the rest opaque.
    for (uint32_t i = 0; i < side * side; ++i) image.Alpha()[i] = uint8_t(i % 3 ? 255 : 0);
}

void IcoWrite(benchmark::State& state) {
    imaging::Image image;
    MakeIconSource(image, uint32_t(state.range(0)));
    imaging::MemorySink sink;
    for (auto _ : state) {
        sink.bytes.clear();
        imaging::ico::Write(image, sink);
        benchmark::DoNotOptimize(sink.bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * sink.bytes.size()));
}
// An icon's directory entry holds each side in one byte, so 255 is the largest side it can state
// directly.
BENCHMARK(IcoWrite)->Arg(48)->Arg(128)->Arg(255);

void IcoRead(benchmark::State& state) {
    imaging::Image source;
    MakeIconSource(source, uint32_t(state.range(0)));
    imaging::MemorySink sink;
    // Encoded once before timing; the loop reads a view of these bytes, so the sink must stay
    // unchanged until it ends.
    imaging::ico::Write(source, sink);
    for (auto _ : state) {
        imaging::Image image;
        imaging::ico::Read({sink.bytes.data(), sink.bytes.size()}, image);
        benchmark::DoNotOptimize(image.Alpha());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * sink.bytes.size()));
}
BENCHMARK(IcoRead)->Arg(48)->Arg(128)->Arg(255);

}  // namespace

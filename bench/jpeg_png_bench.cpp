// The JPEG and PNG codecs on corpus photographs: decoding into the bitmap's
// rows and encoding straight from them, in memory (no file system).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/byte_sink.h"
#include "imaging/codecs/jpeg.h"
#include "imaging/codecs/png.h"
#include "imaging/image.h"

namespace {

// Loads a named corpus file into memory and times a codec on it. Decode repeats the reader on the
// file's bytes; Encode and EncodePngThreaded read the picture once, untimed, and repeat the writer
// into a sink that is emptied on each pass. The filter benchmark goes below the codecs and runs
// only the PNG row filters over a decoded photograph. The small BM_ functions bind a file to a
// reader and writer, and the registrations add units and arguments. A missing file yields an empty
// vector, which the callers turn into a skipped benchmark.
std::vector<uint8_t> CorpusFile(const std::string& name) {
    std::ifstream in(std::string(IMGBATCH_SHARED_DIR) + "/corpus/main/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using Reader = bool (*)(imaging::ByteSource, imaging::Image&);
using Writer = bool (*)(imaging::Image&, imaging::ByteSink&);

void Decode(benchmark::State& state, const std::string& name, Reader read) {
    const std::vector<uint8_t> file = CorpusFile(name);
    if (file.empty()) {
        state.SkipWithError("corpus file missing");
        return;
    }
    // One image serves all passes, so from the second pass on the reader is given an image that
    // already holds a picture.
    imaging::Image image;
    for (auto _ : state) {
        if (!read(imaging::ByteSource{file.data(), file.size()}, image)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.Pixels());
    }
    // Widening comes first because the product outgrows 32 bits: 12 million pixels times 400
    // iterations is 4.8 billion.
    state.SetItemsProcessed(int64_t(state.iterations()) * image.Width() * image.Height());
}

// The reader only supplies the picture, so it may belong to another format than the writer being
// timed.
void Encode(benchmark::State& state, const std::string& name, Reader read, Writer write) {
    const std::vector<uint8_t> file = CorpusFile(name);
    imaging::Image image;
    // The empty test comes first, so the reader never sees a zero-length source.
    if (file.empty() || !read(imaging::ByteSource{file.data(), file.size()}, image)) {
        state.SkipWithError("corpus file missing or unreadable");
        return;
    }
    imaging::MemorySink sink;
    for (auto _ : state) {
        // clear() keeps the capacity, so once the first pass has grown the buffer, later passes
        // measure encoding rather than reallocation.
        sink.bytes.clear();
        if (!write(image, sink)) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(sink.bytes.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * image.Width() * image.Height());
}

// The PNG writer on `threads` threads in slices of `sliceKiB`, with the
// output's size beside the time (it grows a little with every slice).
void EncodePngThreaded(benchmark::State& state, const std::string& name) {
    const std::vector<uint8_t> file = CorpusFile(name);
    imaging::Image image;
    if (file.empty() || !imaging::jpeg::Read(imaging::ByteSource{file.data(), file.size()}, image)) {
        state.SkipWithError("corpus file missing or unreadable");
        return;
    }
    // The second argument is in KiB: {2, 256} gives two threads and slices of 262144 bytes. 1 <<
    // 20 KiB is 1 GiB, more than the roughly 36 MB of a 12-megapixel picture at three bytes a
    // pixel, so everything falls into one slice.
    const imaging::png::Threading threading{unsigned(state.range(0)), size_t(state.range(1)) * 1024};
    imaging::MemorySink sink;
    for (auto _ : state) {
        sink.bytes.clear();
        if (!imaging::png::Write(image, sink, threading)) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(sink.bytes.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * image.Width() * image.Height());
    // A plain counter, not a rate: the size of the last pass's output.
    state.counters["output_bytes"] = double(sink.bytes.size());
}
// The filter heuristic alone over every row of the 12-MP photograph (three
// bytes a pixel): 0 the plain filters one after another, 1 FilterRow as the
// writer calls it (the vectorised path where the build has one).
void BM_PngFilterRows12Mp(benchmark::State& state) {
    const std::vector<uint8_t> file = CorpusFile("big-kodim11.jpg");
    imaging::Image image;
    if (file.empty() || !imaging::jpeg::Read(imaging::ByteSource{file.data(), file.size()}, image)) {
        state.SkipWithError("corpus file missing or unreadable");
        return;
    }
    const size_t rowBytes = size_t(image.Width()) * 3;
    // The zeros stand for the row above the first one, as PNG filtering defines it. The output row
    // has one byte more than the pixels for the filter type in front; trial is working space of
    // four rows.
    std::vector<uint8_t> zeros(rowBytes), out(rowBytes + 1), trial(rowBytes * 4);
    // Picked once, outside the loop, so both variants are called through the same kind of pointer.
    // That requires the two functions to keep identical signatures.
    const auto filter = state.range(0) ? imaging::png::FilterRow : imaging::png::FilterRowPortable;
    for (auto _ : state) {
        for (uint32_t y = 0; y < image.Height(); ++y) {
            // Rows go in picture order, and the row above is the unfiltered one, since PNG
            // predicts from original bytes. Bottom-up storage order would pair each row with the
            // wrong neighbour.
            const uint8_t* above = y > 0 ? image.TopDownRow(y - 1) : zeros.data();
            filter(image.TopDownRow(y), above, rowBytes, 3, imaging::png::kAllFilters, out.data(), trial.data());
            // Each row overwrites out, so it is marked as used row by row; otherwise the compiler
            // could drop work whose result is never read.
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * image.Width() * image.Height());
}

void BM_PngWritePhoto(benchmark::State& state) { EncodePngThreaded(state, "photo-kodim01.jpg"); }
void BM_PngWrite12Mp(benchmark::State& state) { EncodePngThreaded(state, "big-kodim11.jpg"); }

void BM_JpegDecodePhoto(benchmark::State& state) { Decode(state, "photo-kodim01.jpg", imaging::jpeg::Read); }
void BM_JpegDecode12Mp(benchmark::State& state) { Decode(state, "big-kodim11.jpg", imaging::jpeg::Read); }
void BM_JpegEncode12Mp(benchmark::State& state) {
    Encode(state, "big-kodim11.jpg", imaging::jpeg::Read, imaging::jpeg::Write);
}
void BM_PngDecodeRgb(benchmark::State& state) { Decode(state, "rgb-kodim13.png", imaging::png::Read); }
void BM_PngDecodeRgba(benchmark::State& state) { Decode(state, "rgba-soft-kodim17.png", imaging::png::Read); }
void BM_PngEncodeRgb(benchmark::State& state) {
    // Default arguments are not part of a function pointer's type, so converting to Writer needs a
    // png::Write that takes exactly an image and a sink, beside the one taking a Threading.
    Encode(state, "rgb-kodim13.png", imaging::png::Read, imaging::png::Write);
}
void BM_PngEncodeRgba(benchmark::State& state) {
    Encode(state, "rgba-soft-kodim17.png", imaging::png::Read, imaging::png::Write);
}

// These report the calling thread's CPU time, the library's default, unlike the threaded PNG runs
// below.
BENCHMARK(BM_JpegDecodePhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecode12Mp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEncode12Mp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodeRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodeRgba)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncodeRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncodeRgba)->Unit(benchmark::kMillisecond);

}  // namespace
// threads, slice KiB: one thread and one slice (libpng's own bytes), then
// both cores at several slice sizes.
BENCHMARK(BM_PngWritePhoto)
    ->Args({1, 1 << 20})
    ->Args({2, 64})
    ->Args({2, 128})
    ->Args({2, 256})
    ->Args({2, 512})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PngFilterRows12Mp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// Wall-clock time is used because CPU time of the main thread would leave out what the helper
// threads do, making two threads look better than they are.
BENCHMARK(BM_PngWrite12Mp)
    ->Args({1, 1 << 20})
    ->Args({2, 256})
    ->Args({2, 1024})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Hot paths of the BMP codec: reading rows (straight copy, 32-to-24 unpacking,
// run-length decoding) and writing them.
#include <benchmark/benchmark.h>

#include <vector>

#include "imaging/codecs/bmp.h"
#include "imaging/image.h"

namespace {

// Builds BMP files in memory and times the codec on them, so no disk access enters the figures.
// The three read benchmarks pass their bytes to the shared Read loop, which decodes them again and
// again into one image; the write benchmark decodes its file once, then encodes that image on each
// pass. Each input is a function-local static, built on the benchmark's first call and kept for
// the repeated calls the library makes while it settles on an iteration count.
std::vector<uint8_t> EncodedBmp(uint32_t width, uint32_t height) {
    imaging::Image image;
    image.Create(width, height, 24);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = image.StoredRow(y);
        for (uint32_t x = 0; x < width * 3; ++x) row[x] = uint8_t(x * 7 + y);
    }
    imaging::MemorySink sink;
    imaging::bmp::Write(image, sink);
    return sink.bytes;
}

// A 32-bit BMP with BI_RGB: the fourth byte is dropped while reading.
std::vector<uint8_t> Encoded32BitBmp(uint32_t width, uint32_t height) {
    // 54 is the 14-byte file header plus the 40-byte info header. Four-byte pixels need no row
    // padding, and the zeroed vector leaves the compression field at 0, which is BI_RGB.
    std::vector<uint8_t> bytes(54 + size_t(width) * height * 4);
    uint8_t* p = bytes.data();
    p[0] = 'B', p[1] = 'M';
    imaging::WriteLe32(p + 10, 54);
    imaging::WriteLe32(p + 14, 40);
    imaging::WriteLe32(p + 18, width);
    imaging::WriteLe32(p + 22, height);
    imaging::WriteLe16(p + 26, 1);
    imaging::WriteLe16(p + 28, 32);
    for (size_t i = 54; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
    return bytes;
}

// An RLE8 BMP of runs and literal runs alternating.
std::vector<uint8_t> EncodedRle8Bmp(uint32_t width, uint32_t height) {
    // The 1024 bytes are a palette of 256 four-byte entries, left at zero; the pixel data is
    // appended behind them.
    std::vector<uint8_t> bytes(54 + 1024);
    uint8_t* p = bytes.data();
    p[0] = 'B', p[1] = 'M';
    imaging::WriteLe32(p + 10, 54 + 1024);
    imaging::WriteLe32(p + 14, 40);
    imaging::WriteLe32(p + 18, width);
    imaging::WriteLe32(p + 22, height);
    imaging::WriteLe16(p + 26, 1);
    imaging::WriteLe16(p + 28, 8);
    imaging::WriteLe32(p + 30, 1);
    for (uint32_t y = 0; y < height; ++y) {
        // Only whole groups of 16 pixels are written: a width of 3000 gives 187 groups, or 2992
        // pixels, and the end-of-line code skips the last 8.
        for (uint32_t x = 0; x + 16 <= width; x += 16) {
            // Eight pixels of index y, then a literal of eight indices. A literal of even length
            // needs no pad byte, so 12 bytes carry 16 pixels.
            const uint8_t run[] = {8, uint8_t(y), 0, 8, 1, 2, 3, 4, 5, 6, 7, 8};
            bytes.insert(bytes.end(), run, run + sizeof run);
        }
        bytes.push_back(0);
        bytes.push_back(0);
    }
    // 0, 1 ends the bitmap, where 0, 0 above ended a row.
    bytes.push_back(0);
    bytes.push_back(1);
    return bytes;
}

void Read(benchmark::State& state, const std::vector<uint8_t>& bytes, uint64_t pixels) {
    imaging::Image image;
    for (auto _ : state) {
        // Within the timed loop, so each decode starts without the previous pass's bitmap.
        image.FreeBitmap();
        benchmark::DoNotOptimize(imaging::bmp::Read({bytes.data(), bytes.size()}, image));
    }
    state.SetItemsProcessed(int64_t(state.iterations() * pixels));
}

void BM_ReadBmp24(benchmark::State& state) {
    static const auto bytes = EncodedBmp(3000, 2000);
    Read(state, bytes, 3000ull * 2000);
}
BENCHMARK(BM_ReadBmp24);

void BM_ReadBmp32(benchmark::State& state) {
    static const auto bytes = Encoded32BitBmp(3000, 2000);
    Read(state, bytes, 3000ull * 2000);
}
BENCHMARK(BM_ReadBmp32);

void BM_ReadBmpRle8(benchmark::State& state) {
    static const auto bytes = EncodedRle8Bmp(3000, 2000);
    Read(state, bytes, 3000ull * 2000);
}
BENCHMARK(BM_ReadBmpRle8);

void BM_WriteBmp24(benchmark::State& state) {
    static const auto bytes = EncodedBmp(3000, 2000);
    imaging::Image image;
    imaging::bmp::Read({bytes.data(), bytes.size()}, image);
    for (auto _ : state) {
        imaging::MemorySink sink;
        // Reserved from the input's size, so that the figure is not dominated by the vector
        // growing.
        sink.bytes.reserve(bytes.size());
        benchmark::DoNotOptimize(imaging::bmp::Write(image, sink));
    }
}
BENCHMARK(BM_WriteBmp24);

}  // namespace

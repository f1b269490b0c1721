// The colour step's cost: a 12-MP photograph read and written as JPG, once
// untagged and once with an Adobe RGB profile in APP2, in memory. Within a run
// the transform is made once (the run's cache); `first picture` makes it
// every time, as a lone file outside a run does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/byte_sink.h"
#include "imaging/codecs/jpeg.h"
#include "imaging/colour/srgb_transform.h"
#include "imaging/colour/transform_cache.h"
#include "imaging/image.h"

namespace {

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The JPEG with `icc` in one APP2 ICC_PROFILE marker right after SOI.
std::vector<uint8_t> Tagged(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& icc) {
    static const char kTag[] = "ICC_PROFILE";
    const size_t length = 2 + sizeof kTag + 2 + icc.size();
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), {0xFF, 0xE2, uint8_t(length >> 8), uint8_t(length)});
    out.insert(out.end(), kTag, kTag + sizeof kTag);
    out.insert(out.end(), {1, 1});
    out.insert(out.end(), icc.begin(), icc.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

void JpegToJpg(benchmark::State& state, bool tagged, bool inRun) {
    const std::vector<uint8_t> photo = FileBytes(std::string(IMGBATCH_SHARED_DIR) + "/corpus/main/big-kodim11.jpg");
    const std::vector<uint8_t> icc = FileBytes(std::string(IMGBATCH_SOURCE_DIR) + "/tests/fixtures/colour/adobe-rgb.icc");
    if (photo.size() < 4 || icc.empty()) {
        state.SkipWithError("corpus file or profile missing");
        return;
    }
    const std::vector<uint8_t> file = tagged ? Tagged(photo, icc) : photo;
    imaging::TransformCache cache;
    imaging::Image image;
    imaging::MemorySink sink;
    for (auto _ : state) {
        imaging::TransformCache fresh;
        imaging::TransformCacheScope scope(inRun ? cache : fresh);
        if (!imaging::jpeg::Read(imaging::ByteSource{file.data(), file.size()}, image)) state.SkipWithError("decode failed");
        sink.bytes.clear();
        if (!imaging::jpeg::Write(image, sink)) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(sink.bytes.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * image.Width() * image.Height());
}

// The colour pass alone, as a reader runs it on each band of rows it has just
// decoded: the untagged photograph's rows, 16 at a time, copied into a band
// (where the reader's rows would be, fresh in the cache) and converted in place.
void BM_ColourPass12MpBands(benchmark::State& state) {
    const std::vector<uint8_t> photo = FileBytes(std::string(IMGBATCH_SHARED_DIR) + "/corpus/main/big-kodim11.jpg");
    imaging::ColourSpace adobeRgb;
    adobeRgb.icc = FileBytes(std::string(IMGBATCH_SOURCE_DIR) + "/tests/fixtures/colour/adobe-rgb.icc");
    imaging::Image image;
    if (!imaging::jpeg::Read(imaging::ByteSource{photo.data(), photo.size()}, image) || adobeRgb.icc.empty()) {
        state.SkipWithError("corpus file or profile missing");
        return;
    }
    const imaging::SrgbTransform transform(adobeRgb, imaging::ColourSamples::Bgr, true);
    constexpr uint32_t kBandRows = 16;
    const uint32_t width = image.Width(), height = image.Height();
    const size_t rowBytes = size_t(width) * 3;
    std::vector<uint8_t> band(rowBytes * kBandRows);
    for (auto _ : state) {
        for (uint32_t first = 0; first < height; first += kBandRows) {
            const uint32_t rows = std::min(kBandRows, height - first);
            for (uint32_t r = 0; r < rows; ++r) std::memcpy(band.data() + rowBytes * r, image.StoredRow(first + r), rowBytes);
            for (uint32_t r = 0; r < rows; ++r) transform.Run(band.data() + rowBytes * r, band.data() + rowBytes * r, width);
        }
        benchmark::DoNotOptimize(band.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * width * height);
}

void BM_JpegToJpg12MpUntagged(benchmark::State& state) { JpegToJpg(state, false, true); }
void BM_JpegToJpg12MpAdobeRgb(benchmark::State& state) { JpegToJpg(state, true, true); }
void BM_JpegToJpg12MpAdobeRgbFirstPicture(benchmark::State& state) { JpegToJpg(state, true, false); }

}  // namespace

BENCHMARK(BM_ColourPass12MpBands)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegToJpg12MpUntagged)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegToJpg12MpAdobeRgb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegToJpg12MpAdobeRgbFirstPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

#include "imaging/codecs/png_deflate.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/parallel.h"

namespace imaging::png {

namespace {

constexpr int kLevel = 6;
constexpr int kMemoryLevel = 8;
constexpr int kLargestWindowBits = 15;
constexpr size_t kChunkBytes = 8192;  // libpng's IDAT size
constexpr const char* kOutOfMemory = "内存不足";

// A filtered byte read as signed, as the filter heuristic counts it.
inline unsigned Magnitude(uint8_t value) {
    return value < 128 ? value : 256u - value;
}

size_t SumNone(const uint8_t* row, size_t count) {
    size_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum += Magnitude(row[i]);
    return sum;
}

size_t FilterSub(const uint8_t* row, size_t count, unsigned distance, uint8_t* out) {
    size_t sum = 0;
    size_t i = 0;
    for (; i < distance && i < count; ++i) {
        out[i] = row[i];
        sum += Magnitude(out[i]);
    }
    for (; i < count; ++i) {
        out[i] = uint8_t(row[i] - row[i - distance]);
        sum += Magnitude(out[i]);
    }
    return sum;
}

size_t FilterUp(const uint8_t* row, const uint8_t* above, size_t count, uint8_t* out) {
    size_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        out[i] = uint8_t(row[i] - above[i]);
        sum += Magnitude(out[i]);
    }
    return sum;
}

size_t FilterAverage(const uint8_t* row, const uint8_t* above, size_t count, unsigned distance, uint8_t* out) {
    size_t sum = 0;
    size_t i = 0;
    for (; i < distance && i < count; ++i) {
        out[i] = uint8_t(row[i] - (above[i] >> 1));
        sum += Magnitude(out[i]);
    }
    for (; i < count; ++i) {
        out[i] = uint8_t(row[i] - ((unsigned(row[i - distance]) + above[i]) >> 1));
        sum += Magnitude(out[i]);
    }
    return sum;
}

inline int Distance(int value) {
    return value < 0 ? -value : value;
}

// Of the left, upper and upper-left bytes the one nearest to left + up -
// upLeft, in that order on a tie.
inline int ScalarPaethPredictor(int left, int up, int upLeft) {
    const int towardsUp = up - upLeft, towardsLeft = left - upLeft;
    const int leftDistance = Distance(towardsUp), upDistance = Distance(towardsLeft);
    const int upLeftDistance = Distance(towardsUp + towardsLeft);
    return (leftDistance <= upDistance && leftDistance <= upLeftDistance) ? left
           : upDistance <= upLeftDistance                                 ? up
                                                                          : upLeft;
}

size_t FilterPaeth(const uint8_t* row, const uint8_t* above, size_t count, unsigned distance, uint8_t* out) {
    size_t sum = 0;
    size_t i = 0;
    // Without a left neighbour the predictor is the byte above.
    for (; i < distance && i < count; ++i) {
        out[i] = uint8_t(row[i] - above[i]);
        sum += Magnitude(out[i]);
    }
    for (; i < count; ++i) {
        out[i] = uint8_t(row[i] - ScalarPaethPredictor(row[i - distance], above[i], above[i - distance]));
        sum += Magnitude(out[i]);
    }
    return sum;
}

#if defined(__SSE2__)
// Sixteen bytes at a time: `r` the row's bytes, `a` those a pixel to the
// left, `b` those above, `c` those above and to the left.
inline __m128i PaethPredictorHalf(__m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    const auto absolute = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    const __m128i towardsUp = _mm_sub_epi16(b, c), towardsLeft = _mm_sub_epi16(a, c);
    const __m128i leftDistance = absolute(towardsUp), upDistance = absolute(towardsLeft);
    const __m128i upLeftDistance = absolute(_mm_add_epi16(towardsUp, towardsLeft));
    // left when leftDistance <= upDistance and leftDistance <= upLeftDistance,
    // else up when upDistance <= upLeftDistance, else upLeft.
    const __m128i takeLeft = _mm_andnot_si128(
        _mm_or_si128(_mm_cmpgt_epi16(leftDistance, upDistance), _mm_cmpgt_epi16(leftDistance, upLeftDistance)),
        _mm_set1_epi16(-1));
    const __m128i takeUp = _mm_andnot_si128(_mm_cmpgt_epi16(upDistance, upLeftDistance), _mm_set1_epi16(-1));
    const __m128i upOrUpLeft = _mm_or_si128(_mm_and_si128(takeUp, b), _mm_andnot_si128(takeUp, c));
    return _mm_or_si128(_mm_and_si128(takeLeft, a), _mm_andnot_si128(takeLeft, upOrUpLeft));
}

inline __m128i PaethPredictor(__m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = PaethPredictorHalf(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                                           _mm_unpacklo_epi8(c, zero));
    const __m128i high = PaethPredictorHalf(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                                            _mm_unpackhi_epi8(c, zero));
    return _mm_packus_epi16(low, high);
}

// The floor of (a + b) / 2: pavgb rounds up, so take back the odd bit.
inline __m128i FloorAverage(__m128i a, __m128i b) {
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

inline __m128i Load(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The bytes' magnitudes as signed values (|-128| = 128), summed into two
// 64-bit lanes: min(v, -v) as unsigned bytes is that magnitude.
inline __m128i AddMagnitudes(__m128i sum, __m128i v) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i magnitude = _mm_min_epu8(v, _mm_sub_epi8(zero, v));
    return _mm_add_epi64(sum, _mm_sad_epu8(magnitude, zero));
}

// In size_t, as the portable sums are kept: equal to theirs even where a
// huge row's sum wraps on a 32-bit build, since the wrap is modular.
inline size_t LaneTotal(__m128i sum) {
    alignas(16) uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
    return size_t(lanes[0] + lanes[1]);
}

// Each filter's byte for index i of the row (any i), as the portable
// filters make it.
inline void FilteredBytes(const uint8_t* row, const uint8_t* above, size_t i, unsigned distance, uint8_t bytes[5]) {
    const int value = row[i], up = above[i];
    const int left = i >= distance ? row[i - distance] : 0;
    const int upLeft = i >= distance ? above[i - distance] : 0;
    bytes[0] = uint8_t(value);
    bytes[1] = uint8_t(value - left);
    bytes[2] = uint8_t(value - up);
    bytes[3] = uint8_t(value - ((left + up) >> 1));
    bytes[4] = uint8_t(value - ScalarPaethPredictor(left, up, upLeft));
}

// The sums of all five filters in one pass over the row, nothing stored.
void FilterSums(const uint8_t* row, const uint8_t* above, size_t count, unsigned distance, size_t sums[5]) {
    for (int type = 0; type < 5; ++type) sums[type] = 0;
    uint8_t bytes[5];
    // Without a left neighbour the left and upper-left bytes count as zero,
    // which gives each filter's own first-pixel rule.
    size_t i = 0;
    for (; i < distance && i < count; ++i) {
        FilteredBytes(row, above, i, distance, bytes);
        for (int type = 0; type < 5; ++type) sums[type] += Magnitude(bytes[type]);
    }
    __m128i none = _mm_setzero_si128(), sub = none, up = none, average = none, paeth = none;
    for (; i + 16 <= count; i += 16) {
        const __m128i r = Load(row + i), a = Load(row + i - distance);
        const __m128i b = Load(above + i), c = Load(above + i - distance);
        none = AddMagnitudes(none, r);
        sub = AddMagnitudes(sub, _mm_sub_epi8(r, a));
        up = AddMagnitudes(up, _mm_sub_epi8(r, b));
        average = AddMagnitudes(average, _mm_sub_epi8(r, FloorAverage(a, b)));
        paeth = AddMagnitudes(paeth, _mm_sub_epi8(r, PaethPredictor(a, b, c)));
    }
    sums[0] += LaneTotal(none);
    sums[1] += LaneTotal(sub);
    sums[2] += LaneTotal(up);
    sums[3] += LaneTotal(average);
    sums[4] += LaneTotal(paeth);
    for (; i < count; ++i) {
        FilteredBytes(row, above, i, distance, bytes);
        for (int type = 0; type < 5; ++type) sums[type] += Magnitude(bytes[type]);
    }
}

// The chosen filter's bytes of the row into `out`.
void ApplyFilter(unsigned type, const uint8_t* row, const uint8_t* above, size_t count, unsigned distance,
                 uint8_t* out) {
    if (type == 0) {
        std::memcpy(out, row, count);
        return;
    }
    uint8_t bytes[5];
    size_t i = 0;
    for (; i < distance && i < count; ++i) {
        FilteredBytes(row, above, i, distance, bytes);
        out[i] = bytes[type];
    }
    const auto store = [&](size_t at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v); };
    switch (type) {
        case 1:
            for (; i + 16 <= count; i += 16) store(i, _mm_sub_epi8(Load(row + i), Load(row + i - distance)));
            break;
        case 2:
            for (; i + 16 <= count; i += 16) store(i, _mm_sub_epi8(Load(row + i), Load(above + i)));
            break;
        case 3:
            for (; i + 16 <= count; i += 16) {
                store(i, _mm_sub_epi8(Load(row + i), FloorAverage(Load(row + i - distance), Load(above + i))));
            }
            break;
        default:
            for (; i + 16 <= count; i += 16) {
                const __m128i predictor =
                    PaethPredictor(Load(row + i - distance), Load(above + i), Load(above + i - distance));
                store(i, _mm_sub_epi8(Load(row + i), predictor));
            }
            break;
    }
    for (; i < count; ++i) {
        FilteredBytes(row, above, i, distance, bytes);
        out[i] = bytes[type];
    }
}
#endif

// zlib's own stream header for the window, with the window field then
// lowered as libpng lowers it for small images (its optimize_cmf): the
// stream stays valid since no distance can reach past the data.
void StreamHeader(int windowBits, uint64_t dataSize, uint8_t header[2]) {
    unsigned cmf = unsigned(Z_DEFLATED) | unsigned(windowBits - 8) << 4;
    const unsigned levelFlags = 2;  // level 6, zlib's default
    unsigned value = cmf << 8 | levelFlags << 6;
    value += 31 - value % 31;
    unsigned flags = value & 0xFF;
    if (dataSize <= 16384) {
        unsigned windowInfo = cmf >> 4;
        unsigned halfWindow = 1u << (windowInfo + 7);
        if (dataSize <= halfWindow) {
            do {
                halfWindow >>= 1;
                --windowInfo;
            } while (windowInfo > 0 && dataSize <= halfWindow);
            cmf = (cmf & 0x0F) | windowInfo << 4;
            flags &= 0xE0;
            flags += 0x1F - ((cmf << 8) + flags) % 0x1F;
        }
    }
    header[0] = uint8_t(cmf);
    header[1] = uint8_t(flags);
}

struct StreamShape {
    int windowBits = kLargestWindowBits;
    int strategy = Z_FILTERED;
    uint64_t dataSize = 0;  // as libpng reckons it, for the header
};

StreamShape ShapeOf(const ImageData& data) {
    StreamShape shape;
    // libpng sizes the window from the filtered image when it is small, and
    // takes zlib's default strategy when nothing is filtered.
    shape.dataSize = data.rowBytes < 32768 && data.height < 32768 ? uint64_t(data.rowBytes + 1) * data.height
                                                                   : 0xFFFFFFFFu;
    if (shape.dataSize <= 16384) {
        uint64_t halfWindow = uint64_t(1) << (shape.windowBits - 1);
        while (shape.dataSize + 262 <= halfWindow) {
            halfWindow >>= 1;
            --shape.windowBits;
        }
    }
    shape.strategy = data.filters == kFilterNone ? Z_DEFAULT_STRATEGY : Z_FILTERED;
    return shape;
}

struct Slice {
    uint32_t firstRow = 0;
    uint32_t endRow = 0;
    bool last = false;
    std::unique_ptr<uint8_t[]> compressed;
    size_t compressedSize = 0;
    uLong adler = 1;
    uint64_t filteredSize = 0;
    bool done = false;
};

// One thread's deflate stream and row buffers, kept from slice to slice.
class SliceCompressor {
public:
    SliceCompressor(const ImageData& data, const StreamShape& shape) : data_(data), shape_(shape) {}
    SliceCompressor(const SliceCompressor&) = delete;
    SliceCompressor& operator=(const SliceCompressor&) = delete;
    ~SliceCompressor() {
        if (streamReady_) deflateEnd(&stream_);
    }

    // Fills the slice's compressed bytes, Adler-32 and length; false with
    // `error` set when memory runs out or zlib fails.
    bool Compress(Slice& slice, std::string& error) {
        if (!Prepare(error)) return false;
        if (deflateReset(&stream_) != Z_OK) return Fail("PNG: zlib 失败", error);
        if (slice.firstRow > 0 && !PrimeDictionary(slice.firstRow, error)) return false;

        const uint64_t filtered = uint64_t(slice.endRow - slice.firstRow) * (data_.rowBytes + 1);
        capacity_ = size_t(deflateBound(&stream_, uLong(std::min<uint64_t>(filtered, 0x7FFFFFFF)))) + 64;
        output_.reset(new (std::nothrow) uint8_t[capacity_]);
        if (!output_) return Fail(kOutOfMemory, error);
        stream_.next_out = output_.get();
        stream_.avail_out = uInt(std::min<size_t>(capacity_, 0x7FFFFFFF));

        uLong adler = adler32(0, nullptr, 0);
        for (uint32_t y = slice.firstRow; y < slice.endRow; ++y) {
            const uint8_t* row = Filter(y);
            adler = adler32(adler, row, uInt(data_.rowBytes + 1));
            if (!Deflate(row, data_.rowBytes + 1, Z_NO_FLUSH, error)) return false;
        }
        if (!Deflate(nullptr, 0, slice.last ? Z_FINISH : Z_SYNC_FLUSH, error)) return false;

        slice.compressedSize = size_t(stream_.next_out - output_.get());
        slice.compressed = std::move(output_);
        slice.adler = adler;
        slice.filteredSize = filtered;
        return true;
    }

private:
    static bool Fail(const char* text, std::string& error) {
        error = text;
        return false;
    }

    bool Prepare(std::string& error) {
        if (streamReady_) return true;
        const size_t rowBytes = data_.rowBytes;
        rows_[0].reset(new (std::nothrow) uint8_t[rowBytes]);
        rows_[1].reset(new (std::nothrow) uint8_t[rowBytes]);
        zeroRow_.reset(new (std::nothrow) uint8_t[rowBytes]());
        filtered_.reset(new (std::nothrow) uint8_t[rowBytes + 1]);
        trial_.reset(new (std::nothrow) uint8_t[rowBytes * 4]);
        if (!rows_[0] || !rows_[1] || !zeroRow_ || !filtered_ || !trial_) return Fail(kOutOfMemory, error);
        std::memset(&stream_, 0, sizeof stream_);
        const int status =
            deflateInit2(&stream_, kLevel, Z_DEFLATED, -shape_.windowBits, kMemoryLevel, shape_.strategy);
        if (status != Z_OK) return Fail(status == Z_MEM_ERROR ? kOutOfMemory : "PNG: zlib 失败", error);
        streamReady_ = true;
        return true;
    }

    // Row y filtered into filtered_, its unfiltered bytes kept for row y + 1.
    // Rows are asked for in order; a jump makes the row above afresh.
    const uint8_t* Filter(uint32_t y) {
        const uint8_t* above = zeroRow_.get();
        if (y > 0) above = y - 1 == lastRow_ ? lastRowBytes_ : data_.row(y - 1, rows_[(y - 1) & 1].get());
        const uint8_t* row = data_.row(y, rows_[y & 1].get());
        FilterRow(row, above, data_.rowBytes, data_.bytesPerPixel, data_.filters, filtered_.get(), trial_.get());
        lastRow_ = y;
        lastRowBytes_ = row;
        return filtered_.get();
    }

    // The window's worth of filtered data before `firstRow`, made again from
    // the rows themselves, so that a slice matches strings across its start.
    bool PrimeDictionary(uint32_t firstRow, std::string& error) {
        const size_t window = size_t(1) << shape_.windowBits;
        const size_t filteredRow = data_.rowBytes + 1;
        const uint32_t rowsBefore = uint32_t(std::min<uint64_t>(firstRow, (window + filteredRow - 1) / filteredRow));
        if (!dictionary_) {
            dictionary_.reset(new (std::nothrow) uint8_t[window]);
            if (!dictionary_) return Fail(kOutOfMemory, error);
        }
        size_t held = 0;
        lastRow_ = UINT32_MAX;
        for (uint32_t y = firstRow - rowsBefore; y < firstRow; ++y) {
            const uint8_t* row = Filter(y);
            if (filteredRow >= window) {
                std::memcpy(dictionary_.get(), row + filteredRow - window, window);
                held = window;
            } else {
                const size_t keep = std::min(held, window - filteredRow);
                std::memmove(dictionary_.get(), dictionary_.get() + held - keep, keep);
                std::memcpy(dictionary_.get() + keep, row, filteredRow);
                held = keep + filteredRow;
            }
        }
        if (deflateSetDictionary(&stream_, dictionary_.get(), uInt(held)) != Z_OK) {
            return Fail("PNG: zlib 失败", error);
        }
        return true;
    }

    bool Deflate(const uint8_t* bytes, size_t count, int flush, std::string& error) {
        stream_.next_in = const_cast<Bytef*>(bytes);  // zlib only reads it
        stream_.avail_in = uInt(count);
        for (;;) {
            if (stream_.avail_out == 0 && !Grow(error)) return false;
            const int status = deflate(&stream_, flush);
            if (status == Z_STREAM_ERROR) return Fail("PNG: zlib 失败", error);
            if (flush == Z_FINISH) {
                if (status == Z_STREAM_END) return true;
                if (status == Z_BUF_ERROR && stream_.avail_out > 0) return Fail("PNG: zlib 失败", error);
                continue;
            }
            // Room left over, or nothing more to do: every byte was taken
            // (and, for a sync flush, flushed).
            if (stream_.avail_out > 0 || status == Z_BUF_ERROR) return true;
        }
    }

    bool Grow(std::string& error) {
        const size_t used = size_t(stream_.next_out - output_.get());
        const size_t larger = capacity_ * 2;
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[larger]);
        if (!grown) return Fail(kOutOfMemory, error);
        std::memcpy(grown.get(), output_.get(), used);
        output_ = std::move(grown);
        capacity_ = larger;
        stream_.next_out = output_.get() + used;
        stream_.avail_out = uInt(std::min<size_t>(larger - used, 0x7FFFFFFF));
        return true;
    }

    const ImageData& data_;
    const StreamShape shape_;
    z_stream stream_{};
    bool streamReady_ = false;
    std::unique_ptr<uint8_t[]> rows_[2], zeroRow_, filtered_, trial_, dictionary_, output_;
    size_t capacity_ = 0;
    uint32_t lastRow_ = UINT32_MAX;
    const uint8_t* lastRowBytes_ = nullptr;
};

// Gathers the zlib stream into IDAT chunks on the sink.
class ChunkWriter {
public:
    explicit ChunkWriter(ByteSink& sink) : sink_(sink) {}

    bool Add(const uint8_t* bytes, size_t count) {
        while (count > 0) {
            const size_t take = std::min(count, kChunkBytes - used_);
            std::memcpy(buffer_ + used_, bytes, take);
            used_ += take;
            bytes += take;
            count -= take;
            if (used_ == kChunkBytes && !Emit()) return false;
        }
        return true;
    }

    bool Finish() { return used_ == 0 || Emit(); }

private:
    bool Emit() {
        uint8_t head[8] = {uint8_t(used_ >> 24), uint8_t(used_ >> 16), uint8_t(used_ >> 8), uint8_t(used_),
                           'I', 'D', 'A', 'T'};
        uLong crc = crc32(0, head + 4, 4);
        crc = crc32(crc, buffer_, uInt(used_));
        const uint8_t tail[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
        const bool written = sink_.Write(head, 8) && sink_.Write(buffer_, used_) && sink_.Write(tail, 4);
        used_ = 0;
        return written;
    }

    ByteSink& sink_;
    uint8_t buffer_[kChunkBytes];
    size_t used_ = 0;
};

std::vector<Slice> PlanSlices(const ImageData& data, size_t sliceBytes) {
    const uint64_t filteredRow = data.rowBytes + 1;
    const uint64_t total = filteredRow * data.height;
    uint32_t rowsPerSlice = data.height;
    if (total >= 2 * uint64_t(std::max<size_t>(sliceBytes, 1))) {
        rowsPerSlice = uint32_t(std::clamp<uint64_t>(sliceBytes / filteredRow, 1, data.height));
    }
    std::vector<Slice> slices((data.height + uint64_t(rowsPerSlice) - 1) / rowsPerSlice);
    for (size_t i = 0; i < slices.size(); ++i) {
        slices[i].firstRow = uint32_t(i * rowsPerSlice);
        slices[i].endRow = uint32_t(std::min<uint64_t>(uint64_t(i + 1) * rowsPerSlice, data.height));
    }
    slices.back().last = true;
    return slices;
}

// The slices compressed by worker threads and written in order by the
// calling thread, with at most `inFlight` slices compressed ahead of the
// one being written. The calling thread compresses a slice itself when no
// worker has taken it yet, so the run needs no worker at all, and workers
// may join it while it goes (as cores come free).
class ParallelRun {
public:
    ParallelRun(const ImageData& data, const StreamShape& shape, std::vector<Slice>& slices, size_t inFlight)
        : data_(data), shape_(shape), slices_(slices), inFlight_(inFlight) {}
    ParallelRun(const ParallelRun&) = delete;
    ParallelRun& operator=(const ParallelRun&) = delete;

    // The workers are told to stop, then joined as `workers_` goes.
    ~ParallelRun() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
    }

    // How many more workers could be started (0 when the system gives none).
    size_t AddWorkers(unsigned threads) {
        if (threads == 0) return 0;
        workers_.push_back(std::make_unique<WorkerThreads>(threads, [this] { Work(); }));
        return workers_.back()->started();
    }

    // The next slice in order, once compressed; null after a failure.
    Slice* Next(size_t index) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!failed_ && next_ == index) {
            ++next_;
            lock.unlock();
            if (!own_) own_ = std::make_unique<SliceCompressor>(data_, shape_);
            std::string error;
            const bool compressed = own_->Compress(slices_[index], error);
            lock.lock();
            if (!compressed) {
                if (!failed_) error_ = error;
                failed_ = true;
                lock.unlock();
                changed_.notify_all();
                return nullptr;
            }
            slices_[index].done = true;
        }
        changed_.wait(lock, [&] { return slices_[index].done || failed_; });
        return failed_ ? nullptr : &slices_[index];
    }

    void Written(size_t index) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slices_[index].compressed.reset();
            written_ = index + 1;
        }
        changed_.notify_all();
    }

    const std::string& Error() const { return error_; }

private:
    void Work() {
        std::string error;
        try {
            SliceCompressor compressor(data_, shape_);
            for (;;) {
                size_t index;
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    changed_.wait(lock, [&] {
                        return stopping_ || failed_ || next_ >= slices_.size() || next_ < written_ + inFlight_;
                    });
                    if (stopping_ || failed_ || next_ >= slices_.size()) return;
                    index = next_++;
                }
                if (!compressor.Compress(slices_[index], error)) break;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    slices_[index].done = true;
                }
                changed_.notify_all();
            }
        } catch (...) {
            error = kOutOfMemory;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failed_) error_ = error;
            failed_ = true;
        }
        changed_.notify_all();
    }

    const ImageData& data_;
    const StreamShape shape_;
    std::vector<Slice>& slices_;
    const size_t inFlight_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t next_ = 0;
    size_t written_ = 0;
    bool failed_ = false;
    bool stopping_ = false;
    std::string error_;
    std::unique_ptr<SliceCompressor> own_;  // the calling thread's, made when it first compresses
    std::vector<std::unique_ptr<WorkerThreads>> workers_;  // last: joined before the state they use goes
};

}  // namespace

unsigned DefaultFilters(bool palette, int bitDepth, uint32_t width, uint32_t height) {
    unsigned filters = palette || bitDepth < 8 ? unsigned(kFilterNone) : unsigned(kAllFilters);
    if (height == 1) filters &= ~unsigned(kFilterUp | kFilterAverage | kFilterPaeth);
    if (width == 1) filters &= ~unsigned(kFilterSub | kFilterAverage | kFilterPaeth);
    return filters == 0 ? unsigned(kFilterNone) : filters;
}

void FilterRowPortable(const uint8_t* row, const uint8_t* previous, size_t rowBytes, unsigned bytesPerPixel,
                       unsigned filters, uint8_t* out, uint8_t* trial) {
    if (filters == kFilterNone) {
        out[0] = 0;
        std::memcpy(out + 1, row, rowBytes);
        return;
    }
    size_t best = SIZE_MAX;
    uint8_t bestType = 0;
    const uint8_t* bestBytes = row;
    const auto consider = [&](size_t sum, uint8_t type, const uint8_t* bytes) {
        if (sum < best) best = sum, bestType = type, bestBytes = bytes;
    };
    if (filters & kFilterNone) consider(SumNone(row, rowBytes), 0, row);
    uint8_t* sub = trial;
    uint8_t* up = trial + rowBytes;
    uint8_t* average = trial + 2 * rowBytes;
    uint8_t* paeth = trial + 3 * rowBytes;
    if (filters & kFilterSub) consider(FilterSub(row, rowBytes, bytesPerPixel, sub), 1, sub);
    if (filters & kFilterUp) consider(FilterUp(row, previous, rowBytes, up), 2, up);
    if (filters & kFilterAverage) consider(FilterAverage(row, previous, rowBytes, bytesPerPixel, average), 3, average);
    if (filters & kFilterPaeth) consider(FilterPaeth(row, previous, rowBytes, bytesPerPixel, paeth), 4, paeth);
    out[0] = bestType;
    std::memcpy(out + 1, bestBytes, rowBytes);
}

bool FilterRowIsVectorised() {
#if defined(__SSE2__)
    return true;
#else
    return false;
#endif
}

void FilterRow(const uint8_t* row, const uint8_t* previous, size_t rowBytes, unsigned bytesPerPixel,
               unsigned filters, uint8_t* out, uint8_t* trial) {
#if defined(__SSE2__)
    if (filters == kFilterNone) {
        out[0] = 0;
        std::memcpy(out + 1, row, rowBytes);
        return;
    }
    (void)trial;
    // The sums are exact integers whatever the order they are added in, so
    // the choice (the earlier type on a tie) is the portable one's.
    size_t sums[5];
    FilterSums(row, previous, rowBytes, bytesPerPixel, sums);
    size_t best = SIZE_MAX;
    unsigned bestType = 0;
    for (unsigned type = 0; type < 5; ++type) {
        if ((filters >> type & 1) && sums[type] < best) best = sums[type], bestType = type;
    }
    out[0] = uint8_t(bestType);
    ApplyFilter(bestType, row, previous, rowBytes, bytesPerPixel, out + 1);
#else
    FilterRowPortable(row, previous, rowBytes, bytesPerPixel, filters, out, trial);
#endif
}

Threading DefaultThreading() {
    Threading threading;
    threading.threads = CoreCount();
    threading.shareCores = true;
    return threading;
}

bool WriteImageData(const ImageData& data, const Threading& threading, ByteSink& sink, std::string& error) {
    const StreamShape shape = ShapeOf(data);
    std::vector<Slice> slices = PlanSlices(data, threading.sliceBytes);
    ChunkWriter chunks(sink);
    uint8_t header[2];
    StreamHeader(shape.windowBits, shape.dataSize, header);
    if (!chunks.Add(header, 2)) return (error = "PNG: 写入失败"), false;

    // The Adler-32 of the whole stream, combined from the slices' own.
    uLong adler = adler32(0, nullptr, 0);
    const auto write = [&](Slice& slice) {
        adler = adler32_combine(adler, slice.adler, z_off_t(slice.filteredSize));
        const bool written = chunks.Add(slice.compressed.get(), slice.compressedSize);
        slice.compressed.reset();
        if (!written) error = "PNG: 写入失败";
        return written;
    };

    const unsigned threads = unsigned(std::min<size_t>(std::max(1u, threading.threads), slices.size()));
    // Shared cores: the calling thread compresses too, and more workers join
    // as other work gives its cores back.
    CoreShare cores(threading.shareCores ? threads : 1);
    std::unique_ptr<ParallelRun> run;
    if (threads > 1) {
        run = std::make_unique<ParallelRun>(data, shape, slices, 2 * size_t(threads));
        if (!threading.shareCores && run->AddWorkers(threads) == 0) run.reset();
        if (threading.shareCores) run->AddWorkers(cores.threads() - 1);
    }
    if (run) {
        for (size_t i = 0; i < slices.size(); ++i) {
            if (threading.shareCores && cores.threads() < threads) {
                const unsigned before = cores.threads();
                if (cores.Grow(threads) > before) run->AddWorkers(cores.threads() - before);
            }
            Slice* slice = run->Next(i);
            if (!slice) return (error = run->Error()), false;
            if (!write(*slice)) return false;
            run->Written(i);
        }
    } else {
        SliceCompressor compressor(data, shape);
        for (Slice& slice : slices) {
            if (!compressor.Compress(slice, error) || !write(slice)) return false;
        }
    }

    const uint8_t trailer[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)};
    if (!chunks.Add(trailer, 4) || !chunks.Finish()) return (error = "PNG: 写入失败"), false;
    return true;
}

}  // namespace imaging::png

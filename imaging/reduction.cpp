#include "imaging/reduction.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "imaging/parallel.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <immintrin.h>
#define IMGBATCH_NEAREST_SSE2 1
#else
#define IMGBATCH_NEAREST_SSE2 0
#endif
#if IMGBATCH_NEAREST_SSE2 && defined(__GNUC__) && defined(__x86_64__)
#define IMGBATCH_NEAREST_AVX2 1
#else
#define IMGBATCH_NEAREST_AVX2 0
#endif

namespace imaging {

namespace {

NearestSearch chosenSearch = NearestSearch::kFastest;

// A colour packed as blue | green << 8 | red << 16; the fourth byte (alpha)
// plays no part in the nearest search, so it is left out of the key.
inline uint32_t PackColor(uint8_t blue, uint8_t green, uint8_t red) {
    return uint32_t(blue) | uint32_t(green) << 8 | uint32_t(red) << 16;
}

// The nearest entry of a palette, with the answers already found for this
// image remembered.
//
// A search keeps the smallest (distance << 8 | index): the smallest distance,
// and among equal distances the lowest index. That is exactly the first exact
// match, or else the first entry strictly below all before it, so the entries
// may be visited in any order. They are sorted by green into blocks of 16;
// the search starts at the block nearest the pixel's green and works outwards,
// and stops once the green difference alone puts every block left above the
// best key: those entries could not win.
class NearestColorMemory {
public:
    // Entries past the searched ones: far outside the cube, so they never
    // win. 3 x 1000^2 << 8 still fits a signed 32-bit key, and 1000 - 0 fits
    // the 16-bit differences.
    static constexpr int16_t kFarAway = 1000;
    static constexpr int kBlockSize = 16;
    static constexpr int kBlocks = 256 / kBlockSize;
    static constexpr unsigned kSlotBits = 18;
    static constexpr size_t kSlots = size_t(1) << kSlotBits;

    // Takes the searched entries and forgets every remembered colour.
    void SetPalette(const RgbQuad* palette, uint32_t searched) {
        searched_ = std::min<uint32_t>(searched, 256);
        // Counting sort by green, stable; the unsearched entries go last.
        int starts[258] = {};
        auto greenOf = [&](uint32_t i) { return i < searched_ ? int(palette[i].green) : 256; };
        for (uint32_t i = 0; i < 256; ++i) ++starts[greenOf(i) + 1];
        for (int g = 1; g < 258; ++g) starts[g] += starts[g - 1];
        for (uint32_t i = 0; i < 256; ++i) {
            const int at = starts[greenOf(i)]++;
            const bool used = i < searched_;
            blueGreen_[2 * at] = used ? palette[i].blue : kFarAway;
            blueGreen_[2 * at + 1] = used ? palette[i].green : kFarAway;
            redZero_[2 * at] = used ? palette[i].red : kFarAway;
            redZero_[2 * at + 1] = 0;
            index_[at] = int32_t(i);
        }
        for (int block = 0; block < kBlocks; ++block) {
            blockLeastGreen_[block] = blueGreen_[2 * block * kBlockSize + 1];
            blockMostGreen_[block] = blueGreen_[2 * (block * kBlockSize + kBlockSize - 1) + 1];
        }
        for (int green = 0; green < 256; ++green) {
            int nearest = 0;
            for (int block = 1; block < kBlocks; ++block) {
                if (GreenBound(block, green) < GreenBound(nearest, green)) nearest = block;
            }
            startBlock_[green] = uint8_t(nearest);
        }

        hasLast_ = false;
        if (!slots_) {
            // Without room for the table every colour is searched afresh,
            // which gives the same indices, only slower.
            slots_.reset(new (std::nothrow) uint32_t[kSlots]);
        }
        if (slots_) {
            // A slot holds colour | index << 24. Every slot starts as colour 0,
            // except the slot that colour 0 itself hashes to (slot 0), which
            // starts as colour 1: no start value can be mistaken for an answer.
            std::memset(slots_.get(), 0, kSlots * sizeof(uint32_t));
            slots_[0] = 1;
        }
    }

    static size_t SlotOf(uint32_t color) { return (color * 2654435761u) >> (32 - kSlotBits); }

    // The table is larger than the caches, and neighbouring colours hash far
    // apart: the row loop asks for a pixel's slot a few pixels ahead.
    void Prefetch(uint32_t color) const {
#if defined(__GNUC__)
        if (slots_) __builtin_prefetch(slots_.get() + SlotOf(color));
#else
        (void)color;
#endif
    }

    uint8_t GetNearestIndex(uint32_t color) {
        if (hasLast_ && color == lastColor_) return lastIndex_;
        uint8_t index;
        if (slots_) {
            const size_t slot = SlotOf(color);
            const uint32_t entry = slots_[slot];
            if ((entry & 0xFFFFFF) == color) {
                index = static_cast<uint8_t>(entry >> 24);
            } else {
                index = Search(color);
                slots_[slot] = color | uint32_t(index) << 24;
            }
        } else {
            index = Search(color);
        }
        hasLast_ = true;
        lastColor_ = color;
        lastIndex_ = index;
        return index;
    }

    // The search itself, without the memory.
    uint8_t Search(uint32_t color) const {
        if (searched_ == 0) return 0;
        const int blue = int(color & 0xFF), green = int(color >> 8 & 0xFF), red = int(color >> 16);
        const int first = startBlock_[green];
        int32_t best = SearchBlock(first, blue, green, red, INT32_MAX);
        int below = first - 1, above = first + 1;
        for (;;) {
            const int64_t belowBound = below >= 0 ? GreenBound(below, green) : INT32_MAX;
            const int64_t aboveBound = above < kBlocks ? GreenBound(above, green) : INT32_MAX;
            const int64_t bound = std::min(belowBound, aboveBound);
            // Blocks further out lie at least as far in green.
            if (bound == INT32_MAX || (bound * bound) << 8 > best) break;
            if (belowBound <= aboveBound) {
                best = SearchBlock(below--, blue, green, red, best);
            } else {
                best = SearchBlock(above++, blue, green, red, best);
            }
        }
        return static_cast<uint8_t>(best & 0xFF);
    }

private:
    // How far in green the pixel lies from every entry of the block.
    int GreenBound(int block, int green) const {
        if (green < blockLeastGreen_[block]) return blockLeastGreen_[block] - green;
        if (green > blockMostGreen_[block]) return green - blockMostGreen_[block];
        return 0;
    }

    int32_t SearchBlock(int block, int blue, int green, int red, int32_t best) const {
#if IMGBATCH_NEAREST_AVX2
        if (chosenSearch == NearestSearch::kFastest && HasAvx2()) return SearchBlockAvx2(block, blue, green, red, best);
#endif
#if IMGBATCH_NEAREST_SSE2
        if (chosenSearch != NearestSearch::kPortable) return SearchBlockSse2(block, blue, green, red, best);
#endif
        for (int i = block * kBlockSize; i < (block + 1) * kBlockSize; ++i) {
            const int db = blueGreen_[2 * i] - blue, dg = blueGreen_[2 * i + 1] - green, dr = redZero_[2 * i] - red;
            const int32_t key = (db * db + dg * dg + dr * dr) << 8 | index_[i];
            best = key < best ? key : best;
        }
        return best;
    }

#if IMGBATCH_NEAREST_SSE2
    // pmaddwd squares the (blue, green) and (red, 0) differences and adds each
    // pair, giving four distances per step.
    int32_t SearchBlockSse2(int block, int blue, int green, int red, int32_t best) const {
        const __m128i pixelBlueGreen = _mm_set1_epi32(blue | green << 16);
        const __m128i pixelRed = _mm_set1_epi32(red);
        __m128i smallest = _mm_set1_epi32(best);
        for (int i = block * kBlockSize; i < (block + 1) * kBlockSize; i += 4) {
            const __m128i db = _mm_sub_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(blueGreen_ + 2 * i)),
                                             pixelBlueGreen);
            const __m128i dr =
                _mm_sub_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(redZero_ + 2 * i)), pixelRed);
            const __m128i distance = _mm_add_epi32(_mm_madd_epi16(db, db), _mm_madd_epi16(dr, dr));
            const __m128i key = _mm_or_si128(_mm_slli_epi32(distance, 8),
                                             _mm_load_si128(reinterpret_cast<const __m128i*>(index_ + i)));
            const __m128i smaller = _mm_cmpgt_epi32(smallest, key);
            smallest = _mm_or_si128(_mm_and_si128(smaller, key), _mm_andnot_si128(smaller, smallest));
        }
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), smallest);
        return std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3]));
    }
#endif

#if IMGBATCH_NEAREST_AVX2
    static bool HasAvx2() {
        static const bool available = __builtin_cpu_supports("avx2");
        return available;
    }

    __attribute__((target("avx2"))) int32_t SearchBlockAvx2(int block, int blue, int green, int red,
                                                            int32_t best) const {
        const __m256i pixelBlueGreen = _mm256_set1_epi32(blue | green << 16);
        const __m256i pixelRed = _mm256_set1_epi32(red);
        const int i = block * kBlockSize;
        const auto* blueGreen = reinterpret_cast<const __m256i*>(blueGreen_ + 2 * i);
        const auto* redZero = reinterpret_cast<const __m256i*>(redZero_ + 2 * i);
        const auto* index = reinterpret_cast<const __m256i*>(index_ + i);
        const __m256i dbLow = _mm256_sub_epi16(_mm256_load_si256(blueGreen), pixelBlueGreen);
        const __m256i drLow = _mm256_sub_epi16(_mm256_load_si256(redZero), pixelRed);
        const __m256i dbHigh = _mm256_sub_epi16(_mm256_load_si256(blueGreen + 1), pixelBlueGreen);
        const __m256i drHigh = _mm256_sub_epi16(_mm256_load_si256(redZero + 1), pixelRed);
        const __m256i distanceLow = _mm256_add_epi32(_mm256_madd_epi16(dbLow, dbLow), _mm256_madd_epi16(drLow, drLow));
        const __m256i distanceHigh =
            _mm256_add_epi32(_mm256_madd_epi16(dbHigh, dbHigh), _mm256_madd_epi16(drHigh, drHigh));
        const __m256i keys =
            _mm256_min_epi32(_mm256_or_si256(_mm256_slli_epi32(distanceLow, 8), _mm256_load_si256(index)),
                             _mm256_or_si256(_mm256_slli_epi32(distanceHigh, 8), _mm256_load_si256(index + 1)));
        __m128i half = _mm_min_epi32(_mm256_castsi256_si128(keys), _mm256_extracti128_si256(keys, 1));
        half = _mm_min_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(1, 0, 3, 2)));
        half = _mm_min_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(2, 3, 0, 1)));
        return std::min(best, _mm_cvtsi128_si32(half));
    }
#endif

    // Sorted by green: (blue, green) and (red, 0) of each entry as 16-bit
    // pairs, and its index in the palette.
    alignas(32) int16_t blueGreen_[512] = {};
    alignas(32) int16_t redZero_[512] = {};
    alignas(32) int32_t index_[256] = {};
    int16_t blockLeastGreen_[kBlocks] = {};
    int16_t blockMostGreen_[kBlocks] = {};
    uint8_t startBlock_[256] = {};
    uint32_t searched_ = 0;
    bool hasLast_ = false;
    uint32_t lastColor_ = 0;
    uint8_t lastIndex_ = 0;
    std::unique_ptr<uint32_t[]> slots_;
};

void CopyInfo(const Image& from, Image& to) {
    to.settings = from.settings;
}

// 0 or above 256 gives 0; a palette of 2 or 16 entries caps the count.
void SetClrImportant(Image& image, uint32_t count) {
    if (count == 0 || count > 256) count = 0;
    const int depth = image.BitsPerPixel();
    if (depth == 1) count = std::min<uint32_t>(count, 2);
    if (depth == 4) count = std::min<uint32_t>(count, 16);
    if (depth == 24) count = 0;
    image.SetClrImportant(count);
}

bool AlphaCopy(const Image& from, Image& to) {
    if (!from.AlphaIsValid()) return true;
    if (!to.AlphaCreate()) return false;
    std::memcpy(to.Alpha(), from.Alpha(), size_t(from.Width()) * from.Height());
    return true;
}

void SetPalette(Image& image, const RgbQuad* entries, uint32_t count) {
    RgbQuad* palette = image.Palette();
    if (!palette) return;
    std::memcpy(palette, entries, std::min(count, image.PaletteEntries()) * sizeof(RgbQuad));
}

// Stands in when no usable palette is given: black and white, the sixteen
// standard VGA colours, or at 8 bits a 6 x 6 x 6 colour cube followed by
// forty grey levels.
void SetStandardPalette(Image& image) {
    RgbQuad* palette = image.Palette();
    const uint32_t entries = image.PaletteEntries();
    if (!palette) return;
    if (entries == 2) {
        palette[0] = RgbQuad{0, 0, 0, 0};
        palette[1] = RgbQuad{255, 255, 255, 0};
    } else if (entries == 16) {
        static constexpr uint8_t kVga[16][3] = {
            {0, 0, 0},     {0, 0, 128},   {0, 128, 0},   {0, 128, 128}, {128, 0, 0},   {128, 0, 128},
            {128, 128, 0}, {192, 192, 192}, {128, 128, 128}, {0, 0, 255},  {0, 255, 0},   {0, 255, 255},
            {255, 0, 0},   {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};
        for (uint32_t i = 0; i < 16; ++i) palette[i] = RgbQuad{kVga[i][2], kVga[i][1], kVga[i][0], 0};
    } else if (entries == 256) {
        uint32_t i = 0;
        for (uint32_t red = 0; red < 6; ++red)
            for (uint32_t green = 0; green < 6; ++green)
                for (uint32_t blue = 0; blue < 6; ++blue)
                    palette[i++] = RgbQuad{uint8_t(blue * 51), uint8_t(green * 51), uint8_t(red * 51), 0};
        for (uint32_t grey = 0; i < 256; ++i, ++grey) {
            const auto level = static_cast<uint8_t>(grey * 255 / 39);
            palette[i] = RgbQuad{level, level, level, 0};
        }
    }
}

void Transfer(Image& to, Image& from) {
    to.TakeFrom(from);
}

// Reads one stored row of the source as packed colours.
void ReadRowColors(const Image& image, uint32_t y, uint32_t* colors) {
    const uint8_t* row = image.StoredRow(y);
    const uint32_t width = image.Width();
    const int depth = image.BitsPerPixel();
    if (depth == 24) {
        for (uint32_t x = 0; x < width; ++x, row += 3) colors[x] = PackColor(row[0], row[1], row[2]);
        return;
    }
    const RgbQuad* palette = image.Palette();
    const uint32_t entries = image.PaletteEntries();
    for (uint32_t x = 0; x < width; ++x) {
        unsigned index;
        if (depth == 8) {
            index = row[x];
        } else if (depth == 4) {
            index = (x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
        } else {
            index = (row[x / 8] >> (7 - x % 8)) & 1;
        }
        const RgbQuad entry = palette && index < entries ? palette[index] : RgbQuad{};
        colors[x] = PackColor(entry.blue, entry.green, entry.red);
    }
}

// Maps the pixels of rows [firstRow, endRow) of `source` to their nearest
// entries in `target`'s palette. `colors` holds a row of packed colours.
void RebuildRows(const Image& source, Image& target, NearestColorMemory& memory, uint32_t firstRow, uint32_t endRow,
                 uint32_t* colors) {
    const uint32_t width = source.Width();
    const int depth = target.BitsPerPixel();

    if (source.BitsPerPixel() == 24 && depth == 8) {
        // The batch run's case, walked with pointers.
        for (uint32_t y = firstRow; y < endRow; ++y) {
            const uint8_t* pixel = source.StoredRow(y);
            uint8_t* out = target.StoredRow(y);
            constexpr uint32_t kAhead = 8;
            uint32_t x = 0;
            for (; x + kAhead < width; ++x, pixel += 3) {
                const uint8_t* ahead = pixel + 3 * kAhead;
                memory.Prefetch(PackColor(ahead[0], ahead[1], ahead[2]));
                out[x] = memory.GetNearestIndex(PackColor(pixel[0], pixel[1], pixel[2]));
            }
            for (; x < width; ++x, pixel += 3) {
                out[x] = memory.GetNearestIndex(PackColor(pixel[0], pixel[1], pixel[2]));
            }
        }
        return;
    }

    for (uint32_t y = firstRow; y < endRow; ++y) {
        ReadRowColors(source, y, colors);
        uint8_t* out = target.StoredRow(y);
        if (depth == 8) {
            for (uint32_t x = 0; x < width; ++x) out[x] = memory.GetNearestIndex(colors[x]);
        } else if (depth == 4) {
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t index = memory.GetNearestIndex(colors[x]) & 0x0F;
                uint8_t& byte = out[x / 2];
                byte = (x % 2 == 0) ? uint8_t((byte & 0x0F) | index << 4) : uint8_t((byte & 0xF0) | index);
            }
        } else {
            for (uint32_t x = 0; x < width; ++x) {
                const unsigned bit = 7 - x % 8;
                uint8_t& byte = out[x / 8];
                byte = uint8_t((byte & ~(1u << bit)) | (memory.GetNearestIndex(colors[x]) & 1u) << bit);
            }
        }
    }
}

unsigned chosenThreads = 0;

// Rows a thread takes at a time: neighbouring rows share most of their
// colours, so each thread's memory keeps answering from what it found.
constexpr uint32_t kRowsPerTake = 32;
// Below this many pixels a second thread costs more than it saves.
constexpr uint64_t kPixelsForThreads = uint64_t(1) << 16;

// Maps every pixel of `source` to its nearest entry in `target`'s palette,
// on the cores no other work holds, more joining as other work gives its
// cores back. Each thread has a memory of its own, so every pixel gets the
// same index whichever thread maps it.
bool RebuildPixels(const Image& source, Image& target, uint32_t searched) {
    const uint32_t height = source.Height();
    unsigned wanted = chosenThreads != 0 ? chosenThreads : CoreCount();
    if (uint64_t(source.Width()) * height < kPixelsForThreads) wanted = 1;
    wanted = std::max(1u, std::min(wanted, (height + kRowsPerTake - 1) / kRowsPerTake));
    const bool shared = chosenThreads == 0;
    CoreShare cores(shared ? wanted : 1);

    // The memories live as long as this image's pass: nothing of a reduction
    // outlasts it. One slot per thread that may come, each filled by its own.
    std::vector<std::unique_ptr<NearestColorMemory>> memories(wanted);
    std::atomic<uint32_t> nextRow{0};
    std::atomic<unsigned> nextMemory{0};
    std::atomic<bool> failed{false};
    // A helper that cannot get its memory leaves the rows to the others; the
    // calling thread without its own fails the pass.
    const auto work = [&](bool caller, const std::function<void()>& between) {
        std::unique_ptr<NearestColorMemory>& memory = memories[nextMemory++];
        memory.reset(new (std::nothrow) NearestColorMemory);
        std::unique_ptr<uint32_t[]> colors(new (std::nothrow) uint32_t[source.Width()]);
        if (!memory || !colors) {
            if (caller) failed = true;
            return;
        }
        memory->SetPalette(target.Palette(), searched);
        for (;;) {
            if (between) between();
            const uint32_t first = nextRow.fetch_add(kRowsPerTake);
            if (first >= height || failed) return;
            RebuildRows(source, target, *memory, first, std::min(height, first + kRowsPerTake), colors.get());
        }
    };
    {
        std::vector<std::unique_ptr<WorkerThreads>> helpers;  // joined before the memories go
        const auto startHelpers = [&](unsigned count) {
            if (count > 0) helpers.push_back(std::make_unique<WorkerThreads>(count, [&] { work(false, nullptr); }));
        };
        startHelpers((shared ? cores.threads() : wanted) - 1);
        work(true, [&] {
            if (!shared || cores.threads() >= wanted) return;
            const unsigned before = cores.threads();
            if (cores.Grow(wanted) > before) startHelpers(cores.threads() - before);
        });
    }
    return !failed;
}

}  // namespace

void ChooseNearestSearch(NearestSearch search) {
    chosenSearch = search;
}

void ChooseReductionThreads(unsigned threads) {
    chosenThreads = threads;
}

bool DecreaseBpp(Image& image, uint32_t bitsPerPixel, bool /*errorDiffusion*/, const std::vector<RgbQuad>* palette,
                 uint32_t clrImportant) {
    if (!image.IsValid()) return image.Fail("没有图像!!!");
    const uint32_t depth = static_cast<uint32_t>(image.BitsPerPixel());
    if (depth < bitsPerPixel) return image.Fail("位深低于所需");
    if (bitsPerPixel > 8) return image.Fail("位深只能降到 1、4 或 8");
    if (depth == bitsPerPixel) {
        const uint32_t ownImportant = image.ClrImportant();
        if (clrImportant == 0 || (ownImportant != 0 && ownImportant < clrImportant)) return true;
    }

    Image rebuilt;
    CopyInfo(image, rebuilt);
    if (!rebuilt.Create(image.Width(), image.Height(), static_cast<int>(bitsPerPixel))) {
        return image.Fail(rebuilt.LastError());
    }
    // The header keeps the source's own resolution fields.
    rebuilt.SetPelsPerMeter(static_cast<int32_t>(ReadLe32(image.Dib() + header::biXPelsPerMeter)),
                            static_cast<int32_t>(ReadLe32(image.Dib() + header::biYPelsPerMeter)));
    if (clrImportant != 0) SetClrImportant(rebuilt, clrImportant);
    if (!AlphaCopy(image, rebuilt)) return image.Fail("内存不足");

    const uint32_t entries = rebuilt.PaletteEntries();
    if (palette && palette->size() >= entries) {
        SetPalette(rebuilt, palette->data(), entries);
    } else {
        SetStandardPalette(rebuilt);
    }

    // The search covers the first biClrImportant entries, or all of them when
    // that is 0.
    const uint32_t important = rebuilt.ClrImportant();
    const uint32_t searched = important != 0 ? std::min(important, entries) : entries;
    if (!RebuildPixels(image, rebuilt, searched)) return image.Fail("内存不足");

    Transfer(image, rebuilt);
    return true;
}

}  // namespace imaging

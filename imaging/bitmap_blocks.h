// Where bitmaps (and alpha layers) get their memory.
//
// A block comes cleared. A new large one is the system's zero pages, which
// cost memory only once a reader writes to them: a file whose data ends
// early pays for the rows it filled (rounded up to large pages, from 4 MiB
// on), not for the size its header declares.
//
// Within a batch run the blocks are counted against the run's budget, and
// the large blocks its images release are kept, cleared again, for the next
// bitmaps they fit: glibc returns large blocks to the kernel on free, so every
// big image would otherwise fault its pages in afresh, which costs more than
// clearing them. The run owns what it keeps and releases it when it ends;
// outside a run nothing is kept.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace imaging {

// The bitmap memory of one batch run. Blocks in use and kept together stay
// within `budget` bytes, except that the one image first in line (the row
// the run finishes next) always gets its blocks: a block that does not fit
// makes the thread that asks wait until enough is released or its row is
// first in line, so the run holds at most the budget's worth of pixels, or
// one image alone, whatever the list holds.
class BitmapBlocks {
public:
    explicit BitmapBlocks(size_t budget);
    BitmapBlocks(const BitmapBlocks&) = delete;
    BitmapBlocks& operator=(const BitmapBlocks&) = delete;
    // Every block taken under it must be released by then.
    ~BitmapBlocks();

    // The ticket (the run's row) from which on blocks may wait; the blocks of
    // this one and of any before it never do.
    void SetFirstInLine(uint64_t ticket);

    uint8_t* Allocate(size_t size, uint64_t ticket);
    void Release(uint8_t* block, size_t capacity);
    // Counts `size` bytes held outside the blocks, waiting as a block would.
    void Reserve(size_t size, uint64_t ticket);

    size_t budget() const { return budget_; }

private:
    struct Kept {
        uint8_t* block;
        size_t capacity;
    };
    bool MayTake(size_t size, uint64_t ticket);

    const size_t budget_;
    std::mutex mutex_;
    std::condition_variable released_;
    size_t inUse_ = 0;
    size_t keptBytes_ = 0;
    std::vector<Kept> kept_;  // oldest first
    uint64_t firstInLine_ = 0;
};

// While it lives, the calling thread's new blocks come from `blocks` under
// `ticket`. Scopes nest; the previous one returns when this goes.
class BitmapBlocksScope {
public:
    BitmapBlocksScope(BitmapBlocks& blocks, uint64_t ticket);
    BitmapBlocksScope(const BitmapBlocksScope&) = delete;
    BitmapBlocksScope& operator=(const BitmapBlocksScope&) = delete;
    ~BitmapBlocksScope();

private:
    BitmapBlocks* previous_;
    uint64_t previousTicket_;
};

// While it lives, `size` bytes that a decoder holds before (and beside) the
// bitmap, such as libjpeg's whole-image coefficients, count against the
// calling thread's run as its blocks do; outside a run it does nothing.
class DecoderMemory {
public:
    explicit DecoderMemory(size_t size);
    DecoderMemory(const DecoderMemory&) = delete;
    DecoderMemory& operator=(const DecoderMemory&) = delete;
    ~DecoderMemory();

private:
    BitmapBlocks* owner_;
    size_t size_;
};

// A cleared, 16-byte aligned block of `size` bytes, or null when the memory
// cannot be had.
uint8_t* AllocateBitmapBlock(size_t size);
// Gives a block back to the run it came from (or to the system); null does nothing.
void ReleaseBitmapBlock(uint8_t* block);

}  // namespace imaging

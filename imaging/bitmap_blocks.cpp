#include "imaging/bitmap_blocks.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/memory.h"

namespace imaging {

namespace {

// Only blocks from 256 KiB up to 128 MiB are kept: clearing touches every
// page of the block, and a header-only file must not make a large block that
// it never filled cost its whole size. Below 256 KiB a block comes from the
// allocator's arena, which keeps it; from there on it is a mapping of its own
// (platform::ReturnFreedMemoryPromptly), which is cleared again for less than
// its pages cost to fault in afresh and, with several workers, to unmap.
constexpr size_t kKeepThreshold = size_t(256) << 10;
constexpr size_t kKeepLimit = size_t(128) << 20;
// From this size a block holds at least one whole large page.
constexpr size_t kLargePagesThreshold = size_t(4) << 20;
// Up to this size kept blocks are made in a few sizes, so that the next
// picture of about the same size finds one (the photographs of one folder
// differ by a few rows, and a block fits only pictures it holds).
constexpr size_t kRoundedLimit = size_t(16) << 20;

// The capacity of a new block for `size` bytes: up to kRoundedLimit the
// next of 256 KiB, 384 KiB, 512 KiB, 768 KiB, ... (a power of two or one and
// a half times one), else `size` itself. The pages past the picture are
// never touched, so the rounding costs address space and budget, not memory.
size_t CapacityFor(size_t size) {
    if (size < kKeepThreshold || size > kRoundedLimit) return size;
    for (size_t step = kKeepThreshold;; step *= 2) {
        if (size <= step) return step;
        if (size <= step + step / 2) return step + step / 2;
    }
}

// Just before every block: what releasing it needs. calloc aligns to 16
// bytes on 64-bit systems but only to 8 on 32-bit Windows, so the block is
// aligned by hand within an allocation with room for the header and the slack.
struct alignas(16) BlockHeader {
    void* raw;  // what calloc gave
    size_t capacity;
    BitmapBlocks* owner;  // null for a block of the system's
};
constexpr size_t kBlockAlignment = 16;
constexpr size_t kBlockOverhead = sizeof(BlockHeader) + kBlockAlignment - 1;

thread_local BitmapBlocks* currentBlocks = nullptr;
thread_local uint64_t currentTicket = 0;

BlockHeader& HeaderOf(uint8_t* block) {
    return *std::launder(reinterpret_cast<BlockHeader*>(block - sizeof(BlockHeader)));
}

uint8_t* NewBlock(size_t size, BitmapBlocks* owner) {
    if (size > SIZE_MAX - kBlockOverhead) return nullptr;
    void* raw = std::calloc(1, size + kBlockOverhead);
    if (!raw) return nullptr;
    if (size >= kLargePagesThreshold) platform::AdviseLargePages(raw, size + kBlockOverhead);
    const uintptr_t first = reinterpret_cast<uintptr_t>(raw) + sizeof(BlockHeader);
    auto* block = static_cast<uint8_t*>(raw) + ((first + kBlockAlignment - 1) & ~uintptr_t(kBlockAlignment - 1)) -
                  reinterpret_cast<uintptr_t>(raw);
    new (block - sizeof(BlockHeader)) BlockHeader{raw, size, owner};
    return block;
}

void FreeBlock(uint8_t* block) {
    if (block) std::free(HeaderOf(block).raw);
}

}  // namespace

BitmapBlocks::BitmapBlocks(size_t budget) : budget_(budget) {}

BitmapBlocks::~BitmapBlocks() {
    for (const Kept& kept : kept_) FreeBlock(kept.block);
}

void BitmapBlocks::SetFirstInLine(uint64_t ticket) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        firstInLine_ = ticket;
    }
    released_.notify_all();
}

// Called with the mutex held: kept blocks give way to a block in use first.
bool BitmapBlocks::MayTake(size_t size, uint64_t ticket) {
    while (inUse_ + keptBytes_ + size > budget_ && !kept_.empty()) {
        FreeBlock(kept_.front().block);
        keptBytes_ -= kept_.front().capacity;
        kept_.erase(kept_.begin());
    }
    return inUse_ + size <= budget_ || ticket <= firstInLine_;
}

uint8_t* BitmapBlocks::Allocate(size_t size, uint64_t ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (size >= kKeepThreshold) {
        // The smallest kept block that fits without wasting more than half.
        size_t best = kept_.size();
        for (size_t i = 0; i < kept_.size(); ++i) {
            const size_t capacity = kept_[i].capacity;
            if (capacity < size || capacity / 2 > size) continue;
            if (best == kept_.size() || capacity < kept_[best].capacity) best = i;
        }
        if (best != kept_.size()) {
            const Kept block = kept_[best];
            kept_.erase(kept_.begin() + long(best));
            keptBytes_ -= block.capacity;
            inUse_ += block.capacity;
            lock.unlock();
            std::memset(block.block, 0, size);
            HeaderOf(block.block).owner = this;
            return block.block;
        }
    }
    const size_t capacity = CapacityFor(size);
    released_.wait(lock, [&] { return MayTake(capacity, ticket); });
    inUse_ += capacity;
    lock.unlock();
    uint8_t* block = NewBlock(capacity, this);
    if (!block) Release(nullptr, capacity);
    return block;
}

void BitmapBlocks::Release(uint8_t* block, size_t capacity) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inUse_ -= capacity;
        if (block && capacity >= kKeepThreshold && capacity <= kKeepLimit &&
            inUse_ + keptBytes_ + capacity <= budget_) {
            kept_.push_back(Kept{block, capacity});
            keptBytes_ += capacity;
            block = nullptr;
        }
    }
    released_.notify_all();
    FreeBlock(block);
}

void BitmapBlocks::Reserve(size_t size, uint64_t ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait(lock, [&] { return MayTake(size, ticket); });
    inUse_ += size;
}

DecoderMemory::DecoderMemory(size_t size) : owner_(currentBlocks), size_(size) {
    if (owner_) owner_->Reserve(size_, currentTicket);
}

DecoderMemory::~DecoderMemory() {
    if (owner_) owner_->Release(nullptr, size_);
}

BitmapBlocksScope::BitmapBlocksScope(BitmapBlocks& blocks, uint64_t ticket)
    : previous_(currentBlocks), previousTicket_(currentTicket) {
    currentBlocks = &blocks;
    currentTicket = ticket;
}

BitmapBlocksScope::~BitmapBlocksScope() {
    currentBlocks = previous_;
    currentTicket = previousTicket_;
}

uint8_t* AllocateBitmapBlock(size_t size) {
    BitmapBlocks* const owner = currentBlocks;
    return owner ? owner->Allocate(size, currentTicket) : NewBlock(size, nullptr);
}

void ReleaseBitmapBlock(uint8_t* block) {
    if (!block) return;
    const BlockHeader& header = HeaderOf(block);
    if (header.owner) {
        header.owner->Release(block, header.capacity);
    } else {
        FreeBlock(block);
    }
}

}  // namespace imaging

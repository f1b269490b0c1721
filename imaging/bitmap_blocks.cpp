#include "imaging/bitmap_blocks.h"

#include <cstdlib>
#include <cstring>

#include "platform/memory.h"

namespace imaging {

namespace {

// Only blocks from 1 MiB up to 128 MiB are kept: clearing touches every page
// of the block, and a header-only file must not make a large block that it
// never filled cost its whole size.
constexpr size_t kKeepThreshold = size_t(1) << 20;
constexpr size_t kKeepLimit = size_t(128) << 20;
// From this size a block holds at least one whole large page.
constexpr size_t kLargePagesThreshold = size_t(4) << 20;

struct BlockHeader {
    size_t capacity;
    BitmapBlocks* owner;  // null for a block of the system's (also keeps the payload 16-byte aligned)
};
static_assert(sizeof(BlockHeader) == 16);

thread_local BitmapBlocks* currentBlocks = nullptr;
thread_local uint64_t currentTicket = 0;

uint8_t* NewRawBlock(size_t size, BitmapBlocks* owner) {
    if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    auto* raw = static_cast<uint8_t*>(std::calloc(1, size + sizeof(BlockHeader)));
    if (!raw) return nullptr;
    if (size >= kLargePagesThreshold) platform::AdviseLargePages(raw, size + sizeof(BlockHeader));
    *reinterpret_cast<BlockHeader*>(raw) = BlockHeader{size, owner};
    return raw;
}

}  // namespace

BitmapBlocks::BitmapBlocks(size_t budget) : budget_(budget) {}

BitmapBlocks::~BitmapBlocks() {
    for (const Kept& block : kept_) std::free(block.raw);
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
        std::free(kept_.front().raw);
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
            std::memset(block.raw + sizeof(BlockHeader), 0, size);
            *reinterpret_cast<BlockHeader*>(block.raw) = BlockHeader{block.capacity, this};
            return block.raw;
        }
    }
    released_.wait(lock, [&] { return MayTake(size, ticket); });
    inUse_ += size;
    lock.unlock();
    uint8_t* raw = NewRawBlock(size, this);
    if (!raw) Release(nullptr, size);
    return raw;
}

void BitmapBlocks::Release(uint8_t* raw, size_t capacity) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inUse_ -= capacity;
        if (raw && capacity >= kKeepThreshold && capacity <= kKeepLimit &&
            inUse_ + keptBytes_ + capacity <= budget_) {
            kept_.push_back(Kept{raw, capacity});
            keptBytes_ += capacity;
            raw = nullptr;
        }
    }
    released_.notify_all();
    std::free(raw);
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
    uint8_t* raw = owner ? owner->Allocate(size, currentTicket) : NewRawBlock(size, nullptr);
    return raw ? raw + sizeof(BlockHeader) : nullptr;
}

void ReleaseBitmapBlock(uint8_t* block) {
    if (!block) return;
    uint8_t* raw = block - sizeof(BlockHeader);
    const BlockHeader header = *reinterpret_cast<BlockHeader*>(raw);
    if (header.owner) {
        header.owner->Release(raw, header.capacity);
    } else {
        std::free(raw);
    }
}

}  // namespace imaging

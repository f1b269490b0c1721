#include <new>

#include "platform/filesystem.h"

namespace platform {

uint8_t* ReadBuffer::Borrow(size_t size) {
    if (lent_ || size > kMostBytes) return nullptr;
    if (size > capacity_) {
        // Grown in steps of 64 KiB; new of a byte array leaves it unwritten.
        const size_t capacity = (size + 0xFFFF) & ~size_t(0xFFFF);
        bytes_.reset();
        capacity_ = 0;
        bytes_.reset(new (std::nothrow) uint8_t[capacity]);
        if (!bytes_) return nullptr;
        capacity_ = capacity;
    }
    lent_ = true;
    return bytes_.get();
}

}  // namespace platform

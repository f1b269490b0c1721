// What readers read from: a block of bytes, a mapped file or a memory buffer
// alike, so that every reader can be fed from memory (tests, fuzzing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace imaging {

struct ByteSource {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// A bounds-checked cursor over a ByteSource. Every read past the end fails
// and leaves the cursor marked; callers test ok() once after a group of reads.
class ByteReader {
public:
    explicit ByteReader(ByteSource source, size_t offset = 0)
        : data_(source.data), size_(source.size), offset_(offset <= source.size ? offset : source.size),
          ok_(offset <= source.size) {}

    bool ok() const { return ok_; }
    size_t offset() const { return offset_; }
    size_t remaining() const { return size_ - offset_; }
    const uint8_t* current() const { return data_ + offset_; }

    bool Seek(size_t offset) {
        if (offset > size_) return ok_ = false;
        offset_ = offset;
        return true;
    }
    bool Skip(size_t count) {
        if (count > remaining()) return ok_ = false;
        offset_ += count;
        return true;
    }
    uint8_t U8() {
        if (remaining() < 1) return Fail();
        return data_[offset_++];
    }
    uint16_t U16Le() {
        if (remaining() < 2) return Fail();
        const uint16_t value = uint16_t(data_[offset_] | data_[offset_ + 1] << 8);
        offset_ += 2;
        return value;
    }
    uint16_t U16Be() {
        if (remaining() < 2) return Fail();
        const uint16_t value = uint16_t(data_[offset_] << 8 | data_[offset_ + 1]);
        offset_ += 2;
        return value;
    }
    uint32_t U32Le() {
        if (remaining() < 4) return Fail();
        const uint8_t* p = data_ + offset_;
        offset_ += 4;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    uint32_t U32Be() {
        if (remaining() < 4) return Fail();
        const uint8_t* p = data_ + offset_;
        offset_ += 4;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    }
    bool Bytes(void* into, size_t count) {
        if (count > remaining()) return ok_ = false;
        if (count == 0) return true;
        std::memcpy(into, data_ + offset_, count);
        offset_ += count;
        return true;
    }

private:
    uint8_t Fail() {
        ok_ = false;
        offset_ = size_;
        return 0;
    }

    const uint8_t* data_;
    size_t size_;
    size_t offset_;
    bool ok_;
};

}  // namespace imaging

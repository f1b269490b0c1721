#include "imaging/codecs/gif_lzw.h"

#include <cstring>
#include <memory>

namespace imaging::gif {

namespace {

// The string table: each code is a shorter string (prefix code) plus one
// index; `length` and `first` let a string be written straight into place,
// back to front, without a stack.
struct StringTable {
    uint16_t prefix[kMaxCodes];
    uint8_t last[kMaxCodes];
    uint8_t first[kMaxCodes];
    uint16_t length[kMaxCodes];
};

// Writes the string of `code` at pixels[position...]; indices beyond
// `pixelCount` (a stream with more pixels than the image) are dropped.
inline void WriteString(const StringTable& table, uint32_t code, uint8_t* pixels, size_t position,
                        size_t pixelCount) {
    const size_t length = table.length[code];
    size_t end = position + length;
    while (end > pixelCount) {  // skip the tail that lies past the image
        code = table.prefix[code];
        --end;
    }
    uint8_t* out = pixels + end;
    while (out > pixels + position) {
        *--out = table.last[code];
        code = table.prefix[code];
    }
}

}  // namespace

LzwStatus LzwDecode(const uint8_t* data, size_t size, int minimumCodeSize, uint8_t* pixels, size_t pixelCount) {
    // 40 KiB: on the heap, so that a decoder on a small stack is safe too.
    auto tableOwner = std::make_unique_for_overwrite<StringTable>();
    StringTable& table = *tableOwner;
    const uint32_t clearCode = 1u << minimumCodeSize;
    const uint32_t endCode = clearCode + 1;
    // Minimum code sizes above 8 exist in the wild; their root codes beyond
    // 255 name no index a bitmap can hold.
    const uint32_t rootLimit = clearCode < 256 ? clearCode : 256;
    for (uint32_t code = 0; code < rootLimit; ++code) {
        table.prefix[code] = 0;
        table.last[code] = uint8_t(code);
        table.first[code] = uint8_t(code);
        table.length[code] = 1;
    }

    int codeBits = minimumCodeSize + 1;
    uint32_t codeMask = (1u << codeBits) - 1;
    uint32_t nextCode = clearCode + 2;
    uint32_t previous = kMaxCodes;  // none: the next code starts a fresh table
    size_t position = 0;

    const uint8_t* in = data;
    const uint8_t* const inEnd = data + size;
    uint64_t bitBuffer = 0;
    int bitCount = 0;

    while (position < pixelCount) {
        if (bitCount < codeBits) {
            while (bitCount <= 56 && in < inEnd) {
                bitBuffer |= uint64_t(*in++) << bitCount;
                bitCount += 8;
            }
            if (bitCount < codeBits) return LzwStatus::OutOfCodes;
        }
        const uint32_t code = uint32_t(bitBuffer) & codeMask;
        bitBuffer >>= codeBits;
        bitCount -= codeBits;

        if (code == clearCode) {
            codeBits = minimumCodeSize + 1;
            codeMask = (1u << codeBits) - 1;
            nextCode = clearCode + 2;
            previous = kMaxCodes;
            continue;
        }
        if (code == endCode) return LzwStatus::OutOfCodes;

        if (previous == kMaxCodes) {
            if (code >= rootLimit) return LzwStatus::InvalidCode;
            pixels[position++] = uint8_t(code);
            previous = code;
            continue;
        }

        uint8_t firstOfCurrent;
        if (code < nextCode) {
            if (code >= rootLimit && code < clearCode) return LzwStatus::InvalidCode;
            firstOfCurrent = table.first[code];
            WriteString(table, code, pixels, position, pixelCount);
            position += table.length[code];
        } else if (code == nextCode && nextCode < kMaxCodes) {
            // The string being defined by this very code: previous + its own first index.
            firstOfCurrent = table.first[previous];
            WriteString(table, previous, pixels, position, pixelCount);
            position += table.length[previous];
            if (position < pixelCount) pixels[position] = firstOfCurrent;
            ++position;
        } else {
            return LzwStatus::InvalidCode;
        }

        // A full table is kept as it is until the encoder sends a clear code.
        if (nextCode < kMaxCodes) {
            table.prefix[nextCode] = uint16_t(previous);
            table.last[nextCode] = firstOfCurrent;
            table.first[nextCode] = table.first[previous];
            table.length[nextCode] = uint16_t(table.length[previous] + 1);
            ++nextCode;
            if (nextCode == (1u << codeBits) && codeBits < kMaxCodeBits) {
                ++codeBits;
                codeMask = (1u << codeBits) - 1;
            }
        }
        previous = code;
    }
    return LzwStatus::Complete;
}

LzwEncoder::LzwEncoder(int minimumCodeSize, ByteSink& sink)
    : sink_(sink),
      initialBits_(minimumCodeSize + 1),
      clearCode_(1u << minimumCodeSize),
      endCode_(clearCode_ + 1),
      codeBits_(initialBits_),
      maximumCode_((1u << initialBits_) - 1),
      nextCode_(clearCode_ + 2) {
    ClearHash();
}

void LzwEncoder::ClearHash() {
    std::memset(hashKeys_, 0xFF, sizeof hashKeys_);
}

void LzwEncoder::Add(const uint8_t* indices, size_t count) {
    const uint8_t* const end = indices + count;
    if (indices == end) return;
    if (!started_) {
        started_ = true;
        Output(clearCode_);
        prefix_ = *indices++;
    }
    uint32_t prefix = prefix_;
    while (indices < end) {
        const uint32_t pixel = *indices++;
        const int32_t key = int32_t((pixel << kMaxCodeBits) + prefix);
        int slot = int((pixel << kHashShift) ^ prefix);
        if (hashKeys_[slot] == key) {
            prefix = hashCodes_[slot];
            continue;
        }
        if (hashKeys_[slot] >= 0) {
            // Secondary probe (G. Knott's displacement): walk back by 5003 - slot.
            // As in the classic compressor, a slot holding key 0 (index 0 after
            // the string of code 0) ends the walk like an empty one and is then
            // reused: that forgets one string, never corrupts the stream, and
            // keeps our code stream identical to the classic one.
            const int displacement = slot == 0 ? 1 : kHashSize - slot;
            bool found = false;
            do {
                slot -= displacement;
                if (slot < 0) slot += kHashSize;
                if (hashKeys_[slot] == key) {
                    found = true;
                    break;
                }
            } while (hashKeys_[slot] > 0);
            if (found) {
                prefix = hashCodes_[slot];
                continue;
            }
        }
        Output(prefix);
        prefix = pixel;
        if (nextCode_ < uint32_t(kMaxCodes)) {
            hashCodes_[slot] = uint16_t(nextCode_++);
            hashKeys_[slot] = key;
        } else {
            ClearHash();
            nextCode_ = clearCode_ + 2;
            clearPending_ = true;
            Output(clearCode_);
        }
    }
    prefix_ = prefix;
}

void LzwEncoder::Output(uint32_t code) {
    bitBuffer_ |= code << bitCount_;
    bitCount_ += codeBits_;
    while (bitCount_ >= 8) {
        block_[1 + blockUsed_++] = uint8_t(bitBuffer_);
        if (blockUsed_ == 254) FlushBlock();
        bitBuffer_ >>= 8;
        bitCount_ -= 8;
    }
    // The width grows once a code has been assigned that the current width
    // cannot carry; after a clear code it falls back to the initial width.
    if (clearPending_) {
        codeBits_ = initialBits_;
        maximumCode_ = (1u << codeBits_) - 1;
        clearPending_ = false;
    } else if (nextCode_ > maximumCode_) {
        ++codeBits_;
        maximumCode_ = codeBits_ == kMaxCodeBits ? uint32_t(kMaxCodes) : (1u << codeBits_) - 1;
    }
}

void LzwEncoder::FlushBlock() {
    if (blockUsed_ == 0) return;
    block_[0] = uint8_t(blockUsed_);
    sink_.Write(block_, size_t(blockUsed_) + 1);
    blockUsed_ = 0;
}

void LzwEncoder::Finish() {
    if (!started_) {
        started_ = true;
        Output(clearCode_);
    } else {
        Output(prefix_);
    }
    Output(endCode_);
    while (bitCount_ > 0) {
        block_[1 + blockUsed_++] = uint8_t(bitBuffer_);
        if (blockUsed_ == 254) FlushBlock();
        bitBuffer_ >>= 8;
        bitCount_ -= 8;
    }
    bitCount_ = 0;
    bitBuffer_ = 0;
    FlushBlock();
}

}  // namespace imaging::gif

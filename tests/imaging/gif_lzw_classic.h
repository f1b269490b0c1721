// The classic hashed LZW compressor, kept as the tests' reference for the
// encoder's code stream: a 5003-slot open-addressing table probed with the
// secondary displacement (5003 - slot), codes of at most 12 bits, a clear
// code with a fresh table when the next code would be 4096, and the code
// bytes in sub-blocks of at most 254 bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace testing_support {

class ClassicLzwEncoder {
public:
    explicit ClassicLzwEncoder(int minimumCodeSize)
        : initialBits_(minimumCodeSize + 1),
          clearCode_(1u << minimumCodeSize),
          endCode_(clearCode_ + 1),
          codeBits_(initialBits_),
          maximumCode_((1u << initialBits_) - 1),
          nextCode_(clearCode_ + 2) {
        std::memset(hashKeys_, 0xFF, sizeof hashKeys_);
    }

    void Add(const uint8_t* indices, size_t count) {
        const uint8_t* const end = indices + count;
        if (indices == end) return;
        if (!started_) {
            started_ = true;
            Output(clearCode_);
            prefix_ = *indices++;
        }
        while (indices < end) {
            const uint32_t pixel = *indices++;
            const int32_t key = int32_t((pixel << 12) + prefix_);
            int slot = int((pixel << 4) ^ prefix_);
            if (hashKeys_[slot] == key) {
                prefix_ = hashCodes_[slot];
                continue;
            }
            if (hashKeys_[slot] >= 0) {
                // A slot holding key 0 ends the walk like an empty one.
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
                    prefix_ = hashCodes_[slot];
                    continue;
                }
            }
            Output(prefix_);
            prefix_ = pixel;
            if (nextCode_ < 4096) {
                hashCodes_[slot] = uint16_t(nextCode_++);
                hashKeys_[slot] = key;
            } else {
                std::memset(hashKeys_, 0xFF, sizeof hashKeys_);
                nextCode_ = clearCode_ + 2;
                clearPending_ = true;
                Output(clearCode_);
            }
        }
    }

    // The sub-blocks, without the 0x00 terminator.
    std::vector<uint8_t> Finish() {
        if (!started_) {
            started_ = true;
            Output(clearCode_);
        } else {
            Output(prefix_);
        }
        Output(endCode_);
        while (bitCount_ > 0) {
            Put(uint8_t(bitBuffer_));
            bitBuffer_ >>= 8;
            bitCount_ -= 8;
        }
        FlushBlock();
        return out_;
    }

private:
    static constexpr int kHashSize = 5003;

    void Output(uint32_t code) {
        bitBuffer_ |= code << bitCount_;
        bitCount_ += codeBits_;
        while (bitCount_ >= 8) {
            Put(uint8_t(bitBuffer_));
            bitBuffer_ >>= 8;
            bitCount_ -= 8;
        }
        if (clearPending_) {
            codeBits_ = initialBits_;
            maximumCode_ = (1u << codeBits_) - 1;
            clearPending_ = false;
        } else if (nextCode_ > maximumCode_) {
            ++codeBits_;
            maximumCode_ = codeBits_ == 12 ? 4096u : (1u << codeBits_) - 1;
        }
    }

    void Put(uint8_t byte) {
        block_.push_back(byte);
        if (block_.size() == 254) FlushBlock();
    }

    void FlushBlock() {
        if (block_.empty()) return;
        out_.push_back(uint8_t(block_.size()));
        out_.insert(out_.end(), block_.begin(), block_.end());
        block_.clear();
    }

    int initialBits_;
    uint32_t clearCode_, endCode_;
    int codeBits_;
    uint32_t maximumCode_, nextCode_;
    bool clearPending_ = false, started_ = false;
    uint32_t prefix_ = 0;
    uint32_t bitBuffer_ = 0;
    int bitCount_ = 0;
    int32_t hashKeys_[kHashSize];
    uint16_t hashCodes_[kHashSize];
    std::vector<uint8_t> block_, out_;
};

}  // namespace testing_support

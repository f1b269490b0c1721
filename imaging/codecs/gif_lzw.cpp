#include "imaging/codecs/gif_lzw.h"

#include <cstring>
#include <memory>
#include <new>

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

namespace {

constexpr uint32_t kCodeMask = kMaxCodes - 1;

// A slot holds key << 12 | code; 0 is an empty slot, since no assigned code
// is 0. A key-0 entry is then just its code, below 4096.
inline bool Holds(uint32_t entry, uint32_t key) {
    return entry != 0 && entry >> kMaxCodeBits == key;
}

}  // namespace

LzwEncoder::LzwEncoder(int minimumCodeSize, ByteSink& sink)
    : sink_(sink),
      initialBits_(minimumCodeSize + 1),
      clearCode_(1u << minimumCodeSize),
      endCode_(clearCode_ + 1),
      codeBits_(initialBits_),
      maximumCode_((1u << initialBits_) - 1),
      nextCode_(clearCode_ + 2),
      codesByKey_(static_cast<uint16_t*>(std::calloc(kKeyCount, sizeof(uint16_t)))) {
    if (!codesByKey_) throw std::bad_alloc();
    StartTable();
}

void LzwEncoder::StartTable() {
    // Only the keys of this table's life are set: forgetting them is cheaper
    // than clearing the whole table.
    for (uint32_t code = clearCode_ + 2; code < nextCode_; ++code) codesByKey_[assignedKeys_[code]] = 0;
    classicSlotZeroTaken_ = false;
    classic_ = false;
    nextCode_ = clearCode_ + 2;
}

// The classic compressor's walk: its slot of `key`, or the slot where the
// walk ended (where it would put the key).
int LzwEncoder::ClassicSlot(uint32_t key, bool& found) const {
    int slot = int((key >> kMaxCodeBits) << kClassicShift ^ (key & kCodeMask));
    uint32_t entry = classicSlots_[slot];
    found = Holds(entry, key);
    if (found || entry == 0) return slot;
    // Secondary probe (G. Knott's displacement): walk back by 5003 - slot,
    // on over slots of keys above 0.
    const int displacement = slot == 0 ? 1 : kClassicSize - slot;
    do {
        slot -= displacement;
        if (slot < 0) slot += kClassicSize;
        entry = classicSlots_[slot];
        if (Holds(entry, key)) {
            found = true;
            return slot;
        }
    } while (entry >= uint32_t(kMaxCodes));
    return slot;
}

// The classic table as the classic compressor would hold it now: the keys
// put in in the order of their codes, each where its walk ended. No walk
// could have ended at key 0 before it lay off its own slot.
void LzwEncoder::RebuildClassic() {
    std::memset(classicSlots_, 0, sizeof classicSlots_);
    for (uint32_t code = clearCode_ + 2; code < nextCode_; ++code) {
        bool found;
        const uint32_t key = assignedKeys_[code];
        classicSlots_[ClassicSlot(key, found)] = key << kMaxCodeBits | code;
    }
}

inline void LzwEncoder::Output(uint32_t code) {
    bitBuffer_ |= uint64_t(code) << bitCount_;
    bitCount_ += codeBits_;
    if (bitCount_ >= 32) {
        const uint32_t word = uint32_t(bitBuffer_);
        const uint8_t bytes[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
        std::memcpy(bytes_ + bytesUsed_, bytes, 4);
        bytesUsed_ += 4;
        bitBuffer_ >>= 32;
        bitCount_ -= 32;
        if (bytesUsed_ >= kBlockData * kBlocksBuffered) EmitBlocks(kBlocksBuffered);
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

const uint8_t* LzwEncoder::AddDirect(const uint8_t* indices, const uint8_t* end, uint32_t& prefixCode) {
    uint32_t prefix = prefixCode;
    while (indices < end) {
        const uint32_t pixel = *indices++;
        const uint32_t key = Key(pixel, prefix);
        const uint32_t code = codesByKey_[key];
        if (code != 0) {
            prefix = code;
            continue;
        }
        Output(prefix);
        // Keys whose classic slot is 0: the first takes that slot.
        const bool classicSlotZero = prefix == pixel << kClassicShift;
        prefix = pixel;
        if (nextCode_ == uint32_t(kMaxCodes)) {
            StartTable();
            clearPending_ = true;
            Output(clearCode_);
            continue;
        }
        if (classicSlotZero) {
            if (!classicSlotZeroTaken_) {
                classicSlotZeroTaken_ = true;
            } else if (key == 0) {
                // Key 0 goes off its own slot: from here to the next clear
                // the classic table decides what is found.
                RebuildClassic();
                bool found;
                classicSlots_[ClassicSlot(key, found)] = nextCode_;
                assignedKeys_[nextCode_++] = key;
                classic_ = true;
                break;
            }
        }
        codesByKey_[key] = uint16_t(nextCode_);
        assignedKeys_[nextCode_++] = key;
    }
    prefixCode = prefix;
    return indices;
}

const uint8_t* LzwEncoder::AddClassic(const uint8_t* indices, const uint8_t* end, uint32_t& prefixCode) {
    uint32_t prefix = prefixCode;
    while (indices < end) {
        const uint32_t pixel = *indices++;
        const uint32_t key = Key(pixel, prefix);
        bool found;
        const int slot = ClassicSlot(key, found);
        if (found) {
            prefix = classicSlots_[slot] & kCodeMask;
            continue;
        }
        Output(prefix);
        prefix = pixel;
        if (nextCode_ < uint32_t(kMaxCodes)) {
            // A walk that ended at key 0 puts the new key in its slot.
            classicSlots_[slot] = key << kMaxCodeBits | nextCode_;
            assignedKeys_[nextCode_++] = key;
        } else {
            StartTable();
            clearPending_ = true;
            Output(clearCode_);
            break;
        }
    }
    prefixCode = prefix;
    return indices;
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
        indices = classic_ ? AddClassic(indices, end, prefix) : AddDirect(indices, end, prefix);
    }
    prefix_ = prefix;
}

// Writes the first `blocks` full sub-blocks of the code bytes.
void LzwEncoder::EmitBlocks(size_t blocks) {
    if (blocks == 0) return;
    for (size_t i = 0; i < blocks; ++i) {
        blocks_[i * (kBlockData + 1)] = uint8_t(kBlockData);
        std::memcpy(blocks_ + i * (kBlockData + 1) + 1, bytes_ + i * kBlockData, kBlockData);
    }
    sink_.Write(blocks_, blocks * (kBlockData + 1));
    bytesUsed_ -= blocks * kBlockData;
    std::memmove(bytes_, bytes_ + blocks * kBlockData, bytesUsed_);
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
        bytes_[bytesUsed_++] = uint8_t(bitBuffer_);
        bitBuffer_ >>= 8;
        bitCount_ -= 8;
    }
    bitCount_ = 0;
    bitBuffer_ = 0;
    EmitBlocks(bytesUsed_ / kBlockData);
    if (bytesUsed_ > 0) {
        blocks_[0] = uint8_t(bytesUsed_);
        std::memcpy(blocks_ + 1, bytes_, bytesUsed_);
        sink_.Write(blocks_, bytesUsed_ + 1);
        bytesUsed_ = 0;
    }
}

}  // namespace imaging::gif

// The variable-length LZW code of GIF image data: a decoder that never leaves
// its buffers whatever the code stream holds, and the hashed compressor whose
// code stream the GIF writer emits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/byte_sink.h"

namespace imaging::gif {

inline constexpr int kMaxCodeBits = 12;
inline constexpr int kMaxCodes = 1 << kMaxCodeBits;  // 4096

enum class LzwStatus {
    Complete,     // every pixel was produced (later codes, if any, are not read)
    OutOfCodes,   // the stream ended, or gave its end code, before the last pixel
    InvalidCode,  // a code that names no table entry yet
};

// Decodes `size` bytes of LZW data (the image's data sub-blocks already joined)
// into `pixelCount` indices at `pixels`. `minimumCodeSize` must be 1 to 11.
// A stream that starts without a clear code is decoded as if it had one.
LzwStatus LzwDecode(const uint8_t* data, size_t size, int minimumCodeSize, uint8_t* pixels, size_t pixelCount);

// The classic hashed LZW compressor: a 5003-slot open-addressing hash table
// probed with the secondary displacement (5003 - slot), codes of at most 12
// bits, and a clear code with a fresh table when the next code to assign
// would be 4096. Output goes to the sink as complete data sub-blocks of at
// most 254 bytes, each preceded by its length byte.
class LzwEncoder {
public:
    LzwEncoder(int minimumCodeSize, ByteSink& sink);
    LzwEncoder(const LzwEncoder&) = delete;
    LzwEncoder& operator=(const LzwEncoder&) = delete;

    // Adds `count` pixel indices, each less than 2 to the minimum code size.
    void Add(const uint8_t* indices, size_t count);
    // Emits the last string, the end code and the partial sub-block. Does not
    // write the 0x00 block terminator.
    void Finish();

private:
    static constexpr int kHashSize = 5003;
    static constexpr int kHashShift = 4;  // index = (pixel << 4) ^ prefix code stays below 5003

    void ClearHash();
    void Output(uint32_t code);
    void FlushBlock();

    ByteSink& sink_;
    int initialBits_;
    uint32_t clearCode_;
    uint32_t endCode_;
    int codeBits_;
    uint32_t maximumCode_;  // largest code the current width can carry
    uint32_t nextCode_;
    bool clearPending_ = false;
    bool started_ = false;
    uint32_t prefix_ = 0;  // the code of the string matched so far
    uint32_t bitBuffer_ = 0;
    int bitCount_ = 0;
    int32_t hashKeys_[kHashSize];   // (pixel << 12) + prefix, or -1 for an empty slot
    uint16_t hashCodes_[kHashSize];
    uint8_t block_[255];  // length byte + up to 254 data bytes
    int blockUsed_ = 0;
};

}  // namespace imaging::gif

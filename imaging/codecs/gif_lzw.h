// The variable-length LZW code of GIF image data: a decoder that never leaves
// its buffers whatever the code stream holds, and the hashed compressor whose
// code stream the GIF writer emits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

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

// The LZW compressor whose code stream is the classic hashed compressor's,
// byte for byte: codes of at most 12 bits, a clear code with a fresh table
// when the next code to assign would be 4096, and strings looked up the way
// its 5003-slot table finds them. Output goes to the sink as complete data
// sub-blocks of at most 254 bytes, each preceded by its length byte.
//
// That table is open-addressed, probed with the secondary displacement
// (5003 - slot), and a walk also ends at a slot holding key 0 (index 0 after
// the string of code 0), whose slot is then taken by the new string. So once
// key 0 lies off its own slot, strings behind it are forgotten and the code
// stream is no longer plain greedy LZW. Until that happens within a table's
// life the encoder looks strings up directly, by key; when it happens it
// rebuilds the classic table from the strings assigned so far and walks it
// like the classic compressor until the next clear code.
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
    static constexpr int kClassicSize = 5003;
    static constexpr int kClassicShift = 4;  // slot = (pixel << 4) ^ prefix code stays below 5003
    static constexpr size_t kBlockData = 254;
    static constexpr size_t kBlocksBuffered = 16;

    // A key is (pixel << 12) + prefix code, below 2 to the 20th. A slot of the
    // classic table holds key << 12 | code, or 0 when empty (no assigned code
    // is 0).
    static constexpr uint32_t kKeyCount = 1u << (8 + kMaxCodeBits);
    static uint32_t Key(uint32_t pixel, uint32_t prefix) { return pixel << kMaxCodeBits | prefix; }

    // Each takes indices until the end or a change of table, and returns
    // where it stopped.
    const uint8_t* AddDirect(const uint8_t* indices, const uint8_t* end, uint32_t& prefixCode);
    const uint8_t* AddClassic(const uint8_t* indices, const uint8_t* end, uint32_t& prefixCode);
    void StartTable();
    void RebuildClassic();
    int ClassicSlot(uint32_t key, bool& found) const;
    void Output(uint32_t code);
    void EmitBlocks(size_t blocks);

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
    uint64_t bitBuffer_ = 0;
    int bitCount_ = 0;

    bool classic_ = false;       // walking the classic table for the rest of this table's life
    bool classicSlotZeroTaken_ = false;  // a key sits in the classic table's slot 0
    uint32_t assignedKeys_[kMaxCodes];  // the key of each code assigned since the last clear, by code
    // The code of every key assigned in this table's life before the classic
    // table took over, or 0: 2 MiB of address space, of which an image
    // touches only the pages its strings reach.
    struct FreeDeleter {
        void operator()(uint16_t* codes) const { std::free(codes); }
    };
    std::unique_ptr<uint16_t[], FreeDeleter> codesByKey_;
    uint32_t classicSlots_[kClassicSize];

    uint8_t bytes_[kBlockData * kBlocksBuffered + 8];  // code bytes not yet in a sub-block
    size_t bytesUsed_ = 0;
    uint8_t blocks_[(kBlockData + 1) * kBlocksBuffered];
};

}  // namespace imaging::gif

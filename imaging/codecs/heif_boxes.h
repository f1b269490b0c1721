// ISO base media boxes, as far as the HEIF and AVIF readers' own checks of a
// file need them: a box's type and payload, 32- or 64-bit sized, or reaching
// to the end of what holds it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/byte_source.h"

namespace imaging::heif_container {

struct Box {
    uint32_t type = 0;
    size_t start = 0;         // its header
    size_t begin = 0, end = 0;  // its payload
};

// The box at `reader`'s place, which must end by `end`; the reader is left
// after it. False (the reader where it failed) when no whole box is there.
inline bool NextBox(ByteReader& reader, size_t end, Box& box) {
    const size_t start = reader.offset();
    if (start + 8 > end) return false;
    uint64_t size = reader.U32Be();
    box.type = reader.U32Be();
    if (size == 1) size = uint64_t(reader.U32Be()) << 32 | reader.U32Be();
    else if (size == 0) size = end - start;
    const size_t header = reader.offset() - start;
    if (!reader.ok() || size < header || size > end - start) return false;
    box.start = start;
    box.begin = reader.offset();
    box.end = start + size_t(size);
    return reader.Seek(box.end);
}

// The first box of `type` among the boxes from `begin` to `end`.
inline bool FindBox(ByteSource source, size_t begin, size_t end, uint32_t type, Box& found) {
    ByteReader reader(source, begin);
    Box box;
    while (NextBox(reader, end, box)) {
        if (box.type == type) return found = box, true;
    }
    return false;
}

}  // namespace imaging::heif_container

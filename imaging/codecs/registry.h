// The table of readers in their detection order and of writers by format code.
#pragma once

#include <cstdint>
#include <span>

#include "imaging/byte_sink.h"
#include "imaging/byte_source.h"
#include "imaging/image.h"

namespace imaging {

using ReadFunction = bool (*)(ByteSource source, Image& image);
using WriteFunction = bool (*)(Image& image, ByteSink& sink);
using RecogniseFunction = bool (*)(ByteSource source);

struct Codec {
    int32_t formatCode;
    const char* name;
    ReadFunction read;
    WriteFunction write;  // null for formats that are read only
    // True when the file begins with the format's signature: the reader's
    // refusal of it then says what is wrong with the file. Null for formats
    // without one (TGA, WBMP), whose refusal says nothing of the file.
    RecogniseFunction recognises = nullptr;
};

// Every reader, in the order in which detection tries them.
std::span<const Codec> DetectionOrder();

// The codec that reads or writes `formatCode`, or null.
const Codec* CodecForFormat(int32_t formatCode);

}  // namespace imaging

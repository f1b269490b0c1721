// JPEG XL (bare code streams and the container), through libjxl: the first
// frame as the canvas shows it, layers blended, in the file's own colours.
#pragma once

#include <memory>

#include "imaging/byte_source.h"
#include "imaging/image.h"

namespace imaging::jxl {

// Fills `image` from `source` or refuses (false, with the reason in the last-error text).
// The libraries are opened once per process, the first time a file with
// the signature comes (on Windows they are linked).
bool Read(ByteSource source, Image& image);

// A bare codestream (FF 0A) or the container's signature box.
bool HasSignature(ByteSource source);

// libjxl and its thread runner opened from the given sonames, for a test
// to read with a library that cannot be opened; the reader itself opens
// only the ones the build found.
struct Libraries;
struct LibrariesFree {
    void operator()(Libraries* libraries) const;
};
using OpenedLibraries = std::unique_ptr<Libraries, LibrariesFree>;
OpenedLibraries OpenLibraries(const char* decoderSoname, const char* threadsSoname);
// Read with those libraries: refuses, naming the library, if either could not
// be opened or lacks a function.
bool Read(const Libraries& libraries, ByteSource source, Image& image);

}  // namespace imaging::jxl

// The HEVC (libde265) and AV1 (dav1d) decoders that libheif calls for the
// HEIF and AVIF readers: the same pictures as libheif's own plugins for
// these libraries give, with the decoder's threads taken from the core share
// of the call, where libheif's plugins start one libde265 worker, and as many
// dav1d threads as the machine has cores for every picture at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/codecs/heif_container.h"
#include "imaging/codecs/heif_library.h"

namespace imaging::heif_container {

// libheif's names for the decoders (heif_decoding_options::decoder_id).
extern const char kHevcDecoderId[];
extern const char kAv1DecoderId[];

// Opens and initialises libheif (which registers its built-in decoders) and
// registers both decoders with it, once for the program (Libheif()); later
// calls do nothing.
void InitialiseLibheif();

// Registers both decoders with libheif: Libheif() does, once. Their
// libraries are opened when the first picture of their coding is decoded.
void RegisterDecoders(const LibheifFunctions& heif);

// Why the decoder of `coding` cannot decode (its library, libde265 or dav1d,
// missing or lacking a function: opened once for the program on the first
// ask), or empty when it can.
const std::string& DecoderLibraryProblem(Coding coding);
// The same for that library opened from `soname`, for this question alone.
std::string DecoderLibraryProblem(Coding coding, const char* soname);

// The threads that a decoder made on this thread may run while this lives
// (at least 1; other threads' decoders, such as those of a grid's tiles that
// libheif decodes on threads of its own, take 1). Every decoder thread is
// joined before libheif's decode call returns.
class DecoderThreads {
public:
    explicit DecoderThreads(unsigned threads);
    DecoderThreads(const DecoderThreads&) = delete;
    DecoderThreads& operator=(const DecoderThreads&) = delete;
    ~DecoderThreads();

private:
    unsigned previous_;
};

// The range of each picture the decoders make on this thread while this
// lives, in the order they are made (true: full range), as the coded stream
// says it (HEVC's VUI, AV1's sequence header). libheif drops the stream's
// range when it takes out a grey or an alpha plane.
class StreamRanges {
public:
    StreamRanges();
    StreamRanges(const StreamRanges&) = delete;
    StreamRanges& operator=(const StreamRanges&) = delete;
    ~StreamRanges();
    const std::vector<bool>& FullRange() const { return fullRange_; }
    void Add(bool fullRange) { fullRange_.push_back(fullRange); }

private:
    StreamRanges* previous_;
    std::vector<bool> fullRange_;
};

// While this lives, the AV1 decoder refuses on this thread any picture of
// more than `pixels` (an alpha item without a size of its own, which must
// be its colour's).
class Av1PixelLimit {
public:
    explicit Av1PixelLimit(uint64_t pixels);
    Av1PixelLimit(const Av1PixelLimit&) = delete;
    Av1PixelLimit& operator=(const Av1PixelLimit&) = delete;
    ~Av1PixelLimit();

private:
    uint64_t previous_;
};

// While this lives, the first 4:2:0 or 4:2:2 AV1 picture the decoder makes
// on this thread goes to libheif as RGB, converted as libavif converts it
// (avif_chroma.h), at the coded depth (Debian's libheif refuses a picture
// of another depth than its item's); the matrix and range those of the item's colr box where it has an
// nclx one (`itemNclx`), else the coded stream's. A picture of a matrix
// libavif does not convert so is left to libheif, and so are the pictures
// after the first (an alpha item's, which libheif decodes within the same
// call). `Converted()`: the bits of the picture converted, 0 for none.
class Av1RgbRequest {
public:
    Av1RgbRequest(bool itemNclx, int matrix, bool fullRange);
    Av1RgbRequest(const Av1RgbRequest&) = delete;
    Av1RgbRequest& operator=(const Av1RgbRequest&) = delete;
    ~Av1RgbRequest();
    int Converted() const { return convertedBits_; }

    // For the decoder.
    bool open = true, itemNclx = false, fullRange = false;
    int matrix = 2;
    int convertedBits_ = 0;

private:
    Av1RgbRequest* previous_;
};

}  // namespace imaging::heif_container

// PNG image data (the IDAT chunks): rows filtered as libpng's writer filters
// them and deflated at zlib level 6, in slices on every core, joined into one
// zlib stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "imaging/byte_sink.h"

namespace imaging::png {

// The five filter types as a set of bits.
enum FilterBits : unsigned {
    kFilterNone = 1u << 0,
    kFilterSub = 1u << 1,
    kFilterUp = 1u << 2,
    kFilterAverage = 1u << 3,
    kFilterPaeth = 1u << 4,
    kAllFilters = 0x1F,
};

// libpng's default choice: no filter for palette images and depths below 8,
// else every filter; a single row cannot use the row above, a single column
// the pixel to the left.
unsigned DefaultFilters(bool palette, int bitDepth, uint32_t width, uint32_t height);

// Writes the filter type byte and the filtered row to `out` (rowBytes + 1
// bytes). With more than one filter allowed it takes the one whose bytes,
// read as signed, have the smallest sum of absolute values, the earlier type
// on a tie, as libpng does. `previous` is the unfiltered row above (zeros
// for the first row); `trial` holds 4 x rowBytes bytes of scratch.
void FilterRow(const uint8_t* row, const uint8_t* previous, size_t rowBytes, unsigned bytesPerPixel,
               unsigned filters, uint8_t* out, uint8_t* trial);

// The same choice and bytes one filter at a time in plain code: what
// FilterRow does on processors without SSE2, and its reference in tests.
void FilterRowPortable(const uint8_t* row, const uint8_t* previous, size_t rowBytes, unsigned bytesPerPixel,
                       unsigned filters, uint8_t* out, uint8_t* trial);

// Whether FilterRow takes the SSE2 path in this build.
bool FilterRowIsVectorised();

struct ImageData {
    uint32_t height = 0;
    size_t rowBytes = 0;         // one unfiltered row, without its filter byte
    unsigned bytesPerPixel = 1;  // the filters' distance to "the pixel to the left" (at least 1)
    unsigned filters = kFilterNone;
    // Row `y` (top down) in PNG byte order, made in `buffer` (rowBytes long)
    // or found in place. Called from several threads at once, with a buffer
    // of each thread's own.
    std::function<const uint8_t*(uint32_t y, uint8_t* buffer)> row;
};

struct Threading {
    unsigned threads = 1;  // 0 or 1: the calling thread alone
    // Filtered bytes a slice holds; an image of fewer than two slices' worth
    // is one slice.
    size_t sliceBytes = size_t(256) << 10;
    // Only as many of `threads` as the cores no other work holds allow
    // (imaging::CoreShare): a batch's rows already keep the cores busy.
    bool shareCores = false;
};

// Up to one thread per core, from the cores no other work holds, and the
// slice size chosen by measurement.
Threading DefaultThreading();

// Writes the image data as IDAT chunks of 8192 bytes (the last one shorter),
// as libpng does. An image of one slice gives libpng's own bytes; a slice
// after the first is deflated with the 32 KiB of filtered data before it as
// its dictionary and joined to the one before by a sync flush, and the
// Adler-32 is that of the whole. False, with `error` set, when memory runs
// out, zlib fails or the sink fails; no thread outlives the call.
bool WriteImageData(const ImageData& data, const Threading& threading, ByteSink& sink, std::string& error);

}  // namespace imaging::png

// AVIF image sequences (brand avis) without a still primary item: the first
// frame of the first AV1 track, and of its alpha track, found through the
// tracks' sample tables and read as the AVIF reader reads a still image (the
// same AV1 decoder, colour step, range and alpha handling), from a still
// file of one item (and its alpha item) made in memory for it.
#pragma once

#include "imaging/byte_source.h"
#include "imaging/image.h"

namespace imaging::avif_sequence {

// True when the file has a moov box and no still primary item (no meta box
// with a pitm box at its top level): such a file is read by Read below.
bool HasTracksOnly(ByteSource source);

// Fills `image` with the first frame or refuses (false, with the reason in
// the last-error text). A file cut short, sample tables that do not add up,
// or samples that lie outside the file are damage.
bool Read(ByteSource source, Image& image);

}  // namespace imaging::avif_sequence

// The netpbm header and sample stream, shared by the PNM reader and the MIF
// reader (whose components are PNM images embedded after its header).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/byte_source.h"

namespace imaging::pnm {

struct Header {
    char kind = 0;             // the digit after 'P': '1' to '7'
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;     // samples per pixel
    uint32_t maxval = 1;
    bool alpha = false;        // the last channel is alpha (PAM)
    size_t dataOffset = 0;     // first byte of the raster

    bool Ascii() const { return kind >= '1' && kind <= '3'; }
    bool Bitmap() const { return kind == '1' || kind == '4'; }
    // Bytes of raster the binary forms need; 0 for the ASCII forms.
    uint64_t BinaryBytes() const;
    // The fewest bytes the raster can take in the file, binary or ASCII.
    uint64_t MinimumBytes() const;
};

// Parses the header of the image that starts at `offset`. False with the
// reason in `error` when it is not a netpbm header.
bool ParseHeader(ByteSource source, size_t offset, Header& header, std::string& error);

// Reads samples in file order, each brought to 8 bits (PBM gives 0 for white
// and 1 for black, unscaled). After the last sample offset() is the end of
// the image in the file.
class SampleReader {
public:
    SampleReader(ByteSource source, const Header& header);
    // Fills `count` samples of one row; false when the data ends or is not a
    // number. Each call must cover whole rows for PBM's packed form.
    bool Row(uint8_t* out, size_t count);
    size_t offset() const { return offset_; }

private:
    bool AsciiNumber(uint32_t& value);
    uint8_t Scale(uint32_t value) const;

    ByteSource source_;
    Header header_;
    size_t offset_;
    uint8_t table_[256];
};

}  // namespace imaging::pnm

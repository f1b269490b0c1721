/*
 * Pulls the orientation and the resolution out of an Exif payload without allocating or changing
 * anything in it. IsExifSegment recognises the payload and gives the length of its identifier; the
 * bytes after that are what ParseExif expects. ParseExif settles the byte order, finds the first
 * directory and walks its 12-byte entries, reading values through ReadInteger and ReadRational.
 * Whatever cannot be read leaves the defaults of ExifFacts in place.
 */
#include "imaging/codecs/jpeg_exif.h"

#include <cstring>

namespace imaging::jpeg {

namespace {

constexpr uint16_t kTagOrientation = 0x0112;
constexpr uint16_t kTagXResolution = 0x011A;
constexpr uint16_t kTagYResolution = 0x011B;
constexpr uint16_t kTagResolutionUnit = 0x0128;
constexpr uint16_t kTypeShort = 3, kTypeLong = 4, kTypeRational = 5;
constexpr uint32_t kUnitInch = 2, kUnitCentimetre = 3;

// The TIFF block states its own byte order ("II" little, "MM" big).
struct TiffBlock {
    const uint8_t* data;
    size_t size;
    bool bigEndian;

    // Subtracting from `size` rather than adding to `offset` keeps a huge offset from wrapping
    // round. With size 100, offset 96 and count 8, only 4 bytes remain, so the answer is false.
    bool Fits(size_t offset, size_t count) const { return offset <= size && count <= size - offset; }
    // Does no bounds check, like U32: callers establish the range first.
    uint16_t U16(size_t offset) const {
        const uint8_t* p = data + offset;
        return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    }
    uint32_t U32(size_t offset) const {
        const uint8_t* p = data + offset;
        return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                         : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
};

// A SHORT (or LONG) tag of count 1 keeps its value in the entry itself.
bool ReadInteger(const TiffBlock& block, size_t entry, uint32_t& value) {
    const uint16_t type = block.U16(entry + 2);
    if (block.U32(entry + 4) < 1) return false;
    // A SHORT fills only the first two bytes of the four-byte value field. Read as a big-endian
    // LONG, orientation 6 would come out as 393216.
    if (type == kTypeShort) value = block.U16(entry + 8);
    else if (type == kTypeLong) value = block.U32(entry + 8);
    else return false;
    return true;
}

// A RATIONAL lives at the offset the entry gives: numerator, denominator.
bool ReadRational(const TiffBlock& block, size_t entry, double& value) {
    if (block.U16(entry + 2) != kTypeRational || block.U32(entry + 4) < 1) return false;
    const uint32_t offset = block.U32(entry + 8);
    if (!block.Fits(offset, 8)) return false;
    const uint32_t numerator = block.U32(offset);
    const uint32_t denominator = block.U32(offset + 4);
    // A zero numerator is refused too, so a resolution of 0 counts as absent.
    if (denominator == 0 || numerator == 0) return false;
    value = double(numerator) / double(denominator);
    return true;
}

}  // namespace

bool IsExifSegment(const uint8_t* data, size_t size, size_t& tiffStart) {
    static const uint8_t kIdentifier[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (size < sizeof kIdentifier || std::memcmp(data, kIdentifier, sizeof kIdentifier) != 0) return false;
    tiffStart = sizeof kIdentifier;
    return true;
}

ExifFacts ParseExif(const uint8_t* data, size_t size) {
    ExifFacts facts;
    // Eight bytes cover the byte order mark, the 42 and the directory offset, which are read below
    // without further checks.
    if (!data || size < 8) return facts;
    TiffBlock block{data, size, false};
    if (data[0] == 'M' && data[1] == 'M') block.bigEndian = true;
    else if (!(data[0] == 'I' && data[1] == 'I')) return facts;
    if (block.U16(2) != 42) return facts;
    const uint32_t ifd = block.U32(4);
    if (!block.Fits(ifd, 2)) return facts;
    const uint16_t declared = block.U16(ifd);
    // Entries that run past the block are dropped, the ones before them kept.
    const size_t room = (size - ifd - 2) / 12;
    // With size 50 and the directory at 8, room is (50 - 8 - 2) / 12 = 3, so 5 declared entries
    // become 3. This bound is what lets the entry fields be read unchecked.
    const size_t entries = declared < room ? declared : room;

    double xResolution = 0, yResolution = 0;
    bool haveX = false, haveY = false;
    uint32_t unit = kUnitInch;  // the tag's default
    for (size_t i = 0; i < entries; ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        uint32_t value = 0;
        switch (block.U16(entry)) {
            case kTagOrientation:
                if (ReadInteger(block, entry, value) && value >= 1 && value <= 8) facts.orientation = int(value);
                break;
            case kTagXResolution: haveX = ReadRational(block, entry, xResolution); break;
            case kTagYResolution: haveY = ReadRational(block, entry, yResolution); break;
            case kTagResolutionUnit:
                // Only noted here and applied after the loop, so the order of the tags does not
                // matter.
                if (ReadInteger(block, entry, value)) unit = value;
                break;
            default: break;
        }
    }
    // ResolutionUnit 1 gives only an aspect ratio, which is no resolution.
    if (haveX && haveY && (unit == kUnitInch || unit == kUnitCentimetre)) {
        // 100 dots per centimetre become 254 per inch.
        const double scale = unit == kUnitCentimetre ? 2.54 : 1.0;
        facts.hasResolution = true;
        facts.xDotsPerInch = xResolution * scale;
        facts.yDotsPerInch = yResolution * scale;
    }
    return facts;
}

}  // namespace imaging::jpeg

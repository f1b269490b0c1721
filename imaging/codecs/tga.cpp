#include "imaging/codecs/tga.h"

#include <cstring>

namespace imaging::tga {

namespace {

// A TGA file has no signature, and it stands after every reader that has one;
// what keeps text and other formats from being taken for it is a header in
// which every field must hold a value the format defines, and pixel data that
// must be all there.
constexpr size_t kHeaderSize = 18;

enum ImageType : uint8_t {
    kColourMapped = 1,
    kTrueColour = 2,
    kGreyscale = 3,
    kRunLengthColourMapped = 9,
    kRunLengthTrueColour = 10,
    kRunLengthGreyscale = 11,
};

struct Header {
    uint8_t idLength = 0;
    uint8_t colourMapType = 0;
    uint8_t imageType = 0;
    uint16_t firstEntryIndex = 0;
    uint16_t colourMapLength = 0;
    uint8_t colourMapEntrySize = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t pixelDepth = 0;
    uint8_t descriptor = 0;

    uint8_t BaseType() const { return imageType & 7; }
    bool RunLength() const { return imageType & 8; }
    int AlphaBits() const { return descriptor & 0x0F; }
    bool RightToLeft() const { return descriptor & 0x10; }
    bool TopToBottom() const { return descriptor & 0x20; }
    size_t BytesPerPixel() const { return (pixelDepth + 7) / 8u; }
    size_t MapEntryBytes() const { return (colourMapEntrySize + 7) / 8u; }
};

bool ValidEntrySize(uint8_t bits) {
    return bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// The attribute (alpha) bits a pixel or colour-map entry of this size can hold.
int AttributeRoom(uint8_t bits) {
    switch (bits) {
        case 16: return 1;
        case 32: return 8;
        default: return 0;
    }
}

bool HeaderValid(const Header& header) {
    switch (header.imageType) {
        case kColourMapped: case kTrueColour: case kGreyscale:
        case kRunLengthColourMapped: case kRunLengthTrueColour: case kRunLengthGreyscale: break;
        default: return false;
    }
    if (header.width == 0 || header.height == 0) return false;
    if (header.descriptor & 0xC0) return false;  // interleaving: never defined for these types
    const int alphaBits = header.AlphaBits();
    if (header.colourMapType > 1) return false;
    if (header.colourMapType == 1) {
        if (!ValidEntrySize(header.colourMapEntrySize) || header.colourMapLength == 0) return false;
        if (uint32_t(header.firstEntryIndex) + header.colourMapLength > 65536) return false;
    } else if (header.colourMapLength != 0) {
        return false;
    }
    switch (header.BaseType()) {
        case kColourMapped:
            if (header.colourMapType != 1) return false;
            if (header.pixelDepth != 8 && header.pixelDepth != 16) return false;
            // The alpha bits describe the map entries.
            return alphaBits == 0 || alphaBits == AttributeRoom(header.colourMapEntrySize) ||
                   (alphaBits == 1 && header.colourMapEntrySize == 15);
        case kTrueColour:
            if (header.pixelDepth == 15) return alphaBits <= 1;
            if (header.pixelDepth == 16) return alphaBits <= 1;
            if (header.pixelDepth == 24) return alphaBits == 0;
            if (header.pixelDepth == 32) return alphaBits == 0 || alphaBits == 8;
            return false;
        case kGreyscale:
            if (header.pixelDepth == 8) return alphaBits == 0;
            if (header.pixelDepth == 16) return alphaBits == 8;  // grey with an alpha byte
            return false;
    }
    return false;
}

// RLE packets: a header byte whose low seven bits give the count minus one;
// with the top bit set one pixel value follows for the whole run, otherwise
// that many literal pixel values. Packets may run on across rows. Walks the
// packets without writing anything and gives the end of the pixel data, or 0
// when the data stops before every pixel was given.
size_t RunLengthEnd(ByteSource source, size_t start, uint64_t pixelCount, size_t bytesPerPixel) {
    size_t at = start;
    uint64_t given = 0;
    while (given < pixelCount) {
        if (at >= source.size) return 0;
        const uint8_t packet = source.data[at++];
        const size_t count = (packet & 0x7F) + 1u;
        const size_t bytes = packet & 0x80 ? bytesPerPixel : bytesPerPixel * count;
        if (source.size - at < bytes) return 0;
        at += bytes;
        given += count;
    }
    return at;
}

// The TGA 2.0 footer points at an extension area whose Attributes Type field
// says what the alpha bits hold: 3 (useful alpha) and 4 (pre-multiplied) are
// alpha; 0, 1 and 2 mean the bits carry nothing to show. Without an extension
// area the descriptor's alpha bits are taken at their word.
bool AttributesAreAlpha(ByteSource source) {
    constexpr size_t kFooterSize = 26, kExtensionSize = 495, kAttributesType = 494;
    static constexpr char kSignature[] = "TRUEVISION-XFILE.";  // with its terminating zero: 18 bytes
    if (source.size < kHeaderSize + kFooterSize) return true;
    const uint8_t* footer = source.data + source.size - kFooterSize;
    for (size_t i = 0; i < sizeof(kSignature); ++i) {
        if (footer[8 + i] != uint8_t(kSignature[i])) return true;
    }
    const uint32_t extensionOffset = ReadLe32(footer);
    if (extensionOffset < kHeaderSize || extensionOffset > source.size - kFooterSize ||
        source.size - kFooterSize - extensionOffset < kExtensionSize ||
        ReadLe16(source.data + extensionOffset) < kExtensionSize) {
        return true;
    }
    const uint8_t type = source.data[extensionOffset + kAttributesType];
    return type == 3 || type == 4;
}

uint8_t Scale5(unsigned value) {
    return static_cast<uint8_t>((value * 255 + 15) / 31);
}

struct Colour {
    uint8_t blue = 0, green = 0, red = 0, alpha = 255;
};

// A colour-map entry or true-colour pixel, little-endian, blue first. For 16
// bits the top bit is the attribute bit; with `useAlpha` it becomes alpha (1 opaque, 0 transparent).
Colour ColourAt(const uint8_t* at, int bits, bool useAlpha) {
    Colour colour;
    if (bits == 15 || bits == 16) {
        const unsigned value = at[0] | at[1] << 8;
        colour.red = Scale5((value >> 10) & 31);
        colour.green = Scale5((value >> 5) & 31);
        colour.blue = Scale5(value & 31);
        if (useAlpha && bits == 16) colour.alpha = value & 0x8000 ? 255 : 0;
    } else {
        colour.blue = at[0];
        colour.green = at[1];
        colour.red = at[2];
        if (useAlpha && bits == 32) colour.alpha = at[3];
    }
    return colour;
}

// Walks the bitmap in the file's pixel order: rows from the bottom unless
// descriptor bit 5 says top, columns from the left unless bit 4 says right.
struct Placement {
    uint32_t width, height;
    bool rightToLeft, topToBottom;
    uint32_t fileRow = 0, fileColumn = 0;
    uint32_t StoredRow() const { return topToBottom ? height - 1 - fileRow : fileRow; }
    uint32_t Column() const { return rightToLeft ? width - 1 - fileColumn : fileColumn; }
    void Advance() {
        if (++fileColumn == width) {
            fileColumn = 0;
            ++fileRow;
        }
    }
};

// Hands every pixel value in file order to `put(bytes)`, from raw or
// run-length data that has been checked to be complete.
template <typename Put>
void ForEachPixel(const uint8_t* data, const Header& header, uint64_t pixelCount, Put put) {
    const size_t bytesPerPixel = header.BytesPerPixel();
    if (!header.RunLength()) {
        for (uint64_t index = 0; index < pixelCount; ++index, data += bytesPerPixel) put(data);
        return;
    }
    uint64_t index = 0;
    while (index < pixelCount) {
        const uint8_t packet = *data++;
        const uint64_t count = (packet & 0x7F) + 1u;
        const uint64_t end = index + count < pixelCount ? index + count : pixelCount;
        if (packet & 0x80) {
            for (; index < end; ++index) put(data);
            data += bytesPerPixel;
        } else {
            for (; index < end; ++index, data += bytesPerPixel) put(data);
        }
    }
}

}  // namespace

bool Read(ByteSource source, Image& image) {
    ByteReader reader(source);
    Header header;
    header.idLength = reader.U8();
    header.colourMapType = reader.U8();
    header.imageType = reader.U8();
    header.firstEntryIndex = reader.U16Le();
    header.colourMapLength = reader.U16Le();
    header.colourMapEntrySize = reader.U8();
    reader.U16Le();  // x origin and y origin: screen placement only
    reader.U16Le();
    header.width = reader.U16Le();
    header.height = reader.U16Le();
    header.pixelDepth = reader.U8();
    header.descriptor = reader.U8();
    if (!reader.ok() || !HeaderValid(header)) return image.Fail("TGA: 文件头无效");

    const size_t mapOffset = kHeaderSize + header.idLength;
    const size_t mapBytes = size_t(header.colourMapType) * header.colourMapLength * header.MapEntryBytes();
    const size_t pixelOffset = mapOffset + mapBytes;
    if (pixelOffset > source.size) return image.Fail("TGA: 文件太短");
    const uint64_t pixelCount = uint64_t(header.width) * header.height;
    const size_t bytesPerPixel = header.BytesPerPixel();
    if (header.RunLength()) {
        if (!RunLengthEnd(source, pixelOffset, pixelCount, bytesPerPixel)) return image.Fail("TGA: RLE 数据不完整");
    } else if (pixelCount * bytesPerPixel > source.size - pixelOffset) {
        return image.Fail("TGA: 像素数据不完整");
    }

    const uint8_t baseType = header.BaseType();
    const bool paletted = (baseType == kColourMapped && header.pixelDepth == 8) || baseType == kGreyscale;
    const int depth = paletted ? 8 : 24;
    if (!DimensionsAllowed(header.width, header.height, depth)) return image.Fail("TGA: 图像尺寸无效或过大");
    if (!image.Create(header.width, header.height, depth)) return false;

    const int alphaBits = header.AlphaBits();
    bool hasAlpha = false;
    if (baseType == kColourMapped) {
        hasAlpha = (alphaBits > 0 && AttributeRoom(header.colourMapEntrySize) > 0) || header.colourMapEntrySize == 32;
    } else if (baseType == kTrueColour) {
        // Many writers put real alpha in 32-bit pixels yet declare 0 alpha
        // bits; the fourth byte is taken as alpha unless an extension area
        // says otherwise.
        hasAlpha = (alphaBits > 0 && AttributeRoom(header.pixelDepth) > 0) || header.pixelDepth == 32;
    } else {
        hasAlpha = header.pixelDepth == 16;
    }
    hasAlpha = hasAlpha && AttributesAreAlpha(source);
    if (hasAlpha && !image.AlphaCreate()) {
        image.FreeBitmap();
        return image.Fail("TGA: 内存不足");
    }

    // The colour map, indexed by pixel value: entry i of the file is value
    // firstEntryIndex + i. Values outside the map stay black and opaque.
    const uint8_t* map = source.data + mapOffset;
    auto mapColour = [&](unsigned value) {
        Colour colour;
        if (value >= header.firstEntryIndex && value - header.firstEntryIndex < header.colourMapLength) {
            colour = ColourAt(map + (value - header.firstEntryIndex) * header.MapEntryBytes(),
                              header.colourMapEntrySize, hasAlpha);
        }
        return colour;
    };
    uint8_t entryAlpha[256];
    if (paletted) {
        RgbQuad* palette = image.Palette();
        for (unsigned value = 0; value < 256; ++value) {
            if (baseType == kGreyscale) {
                palette[value] = RgbQuad{uint8_t(value), uint8_t(value), uint8_t(value), 0};
                entryAlpha[value] = 255;
            } else {
                const Colour colour = mapColour(value);
                palette[value] = RgbQuad{colour.blue, colour.green, colour.red, 0};
                entryAlpha[value] = colour.alpha;
            }
        }
    }

    const bool straightRows = !header.RunLength() && !header.RightToLeft() && !hasAlpha &&
                              ((paletted && header.pixelDepth == 8) || (baseType == kTrueColour && header.pixelDepth == 24));
    if (straightRows) {
        // Raw rows of 8 or 24-bit values stored left to right are the bitmap's rows.
        const size_t rowBytes = size_t(header.width) * bytesPerPixel;
        const uint8_t* in = source.data + pixelOffset;
        for (uint32_t fileRow = 0; fileRow < header.height; ++fileRow, in += rowBytes) {
            const uint32_t row = header.TopToBottom() ? header.height - 1 - fileRow : fileRow;
            std::memcpy(image.StoredRow(row), in, rowBytes);
        }
        image.settings.formatCode = IMAGE_FORMAT_TGA;
        return true;
    }

    Placement place{header.width, header.height, header.RightToLeft(), header.TopToBottom()};
    uint8_t* alpha = image.Alpha();
    const int pixelDepth = header.pixelDepth;
    ForEachPixel(source.data + pixelOffset, header, pixelCount, [&](const uint8_t* at) {
        const uint32_t row = place.StoredRow();
        const uint32_t column = place.Column();
        place.Advance();
        uint8_t* out = image.StoredRow(row);
        const size_t alphaAt = size_t(row) * header.width + column;
        if (paletted) {
            out[column] = at[0];
            if (alpha) alpha[alphaAt] = baseType == kGreyscale ? at[1] : entryAlpha[at[0]];
            return;
        }
        const Colour colour = baseType == kColourMapped ? mapColour(at[0] | at[1] << 8)
                                                        : ColourAt(at, pixelDepth, hasAlpha);
        out[3 * column] = colour.blue;
        out[3 * column + 1] = colour.green;
        out[3 * column + 2] = colour.red;
        if (alpha) alpha[alphaAt] = colour.alpha;
    });
    if (alpha) {
        // Writers that leave the attribute bits at 0 while declaring them
        // would otherwise make the whole picture invisible.
        bool anyVisible = false;
        for (uint64_t i = 0; i < pixelCount && !anyVisible; ++i) anyVisible = alpha[i] != 0;
        if (!anyVisible) image.AlphaDelete();
    }
    image.settings.formatCode = IMAGE_FORMAT_TGA;
    return true;
}

}  // namespace imaging::tga

#include "imaging/codecs/bmp.h"

#include <cstring>

#include "imaging/colour/image_colour.h"

namespace imaging::bmp {

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

// Header sizes that exist: OS/2 1.x (BITMAPCOREHEADER), Windows 3 (INFO),
// the two Adobe bit-field variants, OS/2 2.x (16 to 64 bytes), V4 and V5.
bool KnownHeaderSize(uint32_t size) {
    switch (size) {
        case 12: case 16: case 40: case 52: case 56: case 64: case 108: case 124: return true;
        default: return false;
    }
}

struct Layout {
    uint32_t headerSize = 0;
    int64_t width = 0;
    int64_t height = 0;  // positive: the stored rows are the picture's rows counted from the bottom
    bool topDown = false;
    uint16_t bitCount = 0;
    uint32_t compression = BI_RGB;
    uint32_t clrUsed = 0;
    int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    size_t paletteOffset = 0;
    uint32_t paletteEntrySize = 4;
    uint32_t paletteEntries = 0;
    size_t pixelOffset = 0;
    size_t headerStart = 0;
};

// A V5 header's embedded profile (bV5CSType PROFILE_EMBEDDED, 'MBED'): its
// offset counts from the start of the header. Linked profiles (a file name)
// and calibrated RGB are not read.
ColourSpace EmbeddedProfile(ByteSource source, const Layout& layout) {
    ColourSpace colour;
    if (layout.headerSize != 124) return colour;
    ByteReader fields(source, layout.headerStart + 56);
    const uint32_t type = fields.U32Le();
    ByteReader profile(source, layout.headerStart + 112);
    const uint32_t offset = profile.U32Le(), size = profile.U32Le();
    constexpr uint32_t kProfileEmbedded = 0x4D424544;
    if (!fields.ok() || !profile.ok() || type != kProfileEmbedded || size == 0) return colour;
    const uint64_t start = uint64_t(layout.headerStart) + offset;
    if (start > source.size || size > source.size - start) return colour;
    colour.icc.assign(source.data + start, source.data + start + size);
    return colour;
}

// One channel taken out of a packed pixel by its bit-field mask and scaled to 0..255.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t maximum = 0;
    explicit Channel(uint32_t fieldMask) : mask(fieldMask) {
        if (!mask) return;
        while (!((mask >> shift) & 1)) ++shift;
        maximum = mask >> shift;
    }
    uint8_t operator()(uint32_t pixel) const {
        if (!maximum) return 0;
        const uint64_t value = (pixel & mask) >> shift;
        return static_cast<uint8_t>((value * 255 + maximum / 2) / maximum);
    }
};

bool ValidMask(uint32_t mask) {
    if (!mask) return true;
    // The set bits must be one run.
    uint32_t shifted = mask;
    while (!(shifted & 1)) shifted >>= 1;
    return (shifted & (shifted + 1)) == 0;
}

bool ParseLayout(ByteSource source, Layout& layout, Image& image) {
    ByteReader reader(source);
    size_t headerStart = 0;
    uint32_t fileOffBits = 0;
    if (source.size >= 2 && source.data[0] == 'B' && source.data[1] == 'M') {
        reader.Skip(10);
        fileOffBits = reader.U32Le();
        headerStart = kFileHeaderSize;
    }
    layout.headerSize = reader.U32Le();
    layout.headerStart = headerStart;
    if (!reader.ok() || !KnownHeaderSize(layout.headerSize)) return image.Fail("BMP: 未知的信息头");
    if (source.size - headerStart < layout.headerSize) return image.Fail("BMP: 文件太短");

    ByteReader fields(source, headerStart + 4);
    if (layout.headerSize == 12) {
        // BITMAPCOREHEADER's bcWidth and bcHeight are unsigned: its rows are
        // always stored bottom-up, however tall the picture.
        layout.width = fields.U16Le();
        layout.height = fields.U16Le();
        if (fields.U16Le() != 1) return image.Fail("BMP: biPlanes 不是 1");
        layout.bitCount = fields.U16Le();
        layout.paletteEntrySize = 3;
    } else {
        layout.width = static_cast<int32_t>(fields.U32Le());
        layout.height = static_cast<int32_t>(fields.U32Le());
        if (fields.U16Le() != 1) return image.Fail("BMP: biPlanes 不是 1");
        layout.bitCount = fields.U16Le();
        if (layout.headerSize >= 20) layout.compression = fields.U32Le();
        if (layout.headerSize >= 24) fields.U32Le();  // biSizeImage: not trusted
        if (layout.headerSize >= 32) {
            layout.xPelsPerMeter = static_cast<int32_t>(fields.U32Le());
            layout.yPelsPerMeter = static_cast<int32_t>(fields.U32Le());
        }
        if (layout.headerSize >= 36) layout.clrUsed = fields.U32Le();
        if (layout.headerSize >= 40) fields.U32Le();  // biClrImportant
        // OS/2 2.x headers put compression 3 and 4 to other uses (Huffman 1D, RLE24).
        const bool os2 = layout.headerSize == 16 || layout.headerSize == 64;
        if (os2 && (layout.compression == 3 || layout.compression == 4)) return image.Fail("BMP: 不支持的压缩");
        if (layout.headerSize >= 52) {
            for (int i = 0; i < (layout.headerSize >= 56 ? 4 : 3); ++i) layout.masks[i] = fields.U32Le();
        }
    }
    if (!fields.ok()) return image.Fail("BMP: 文件太短");

    if (layout.height < 0) {
        layout.height = -layout.height;
        layout.topDown = true;
    }
    if (layout.width <= 0 || layout.height <= 0) return image.Fail("BMP: 尺寸无效");

    size_t afterHeader = headerStart + layout.headerSize;
    switch (layout.bitCount) {
        case 1: case 4: case 8:
            if (layout.compression != BI_RGB && !(layout.compression == BI_RLE8 && layout.bitCount == 8) &&
                !(layout.compression == BI_RLE4 && layout.bitCount == 4)) {
                return image.Fail("BMP: 不支持的压缩");
            }
            break;
        case 16: case 24: case 32:
            if (layout.compression == BI_BITFIELDS || layout.compression == BI_ALPHABITFIELDS) {
                if (layout.bitCount == 24) return image.Fail("BMP: 不支持的压缩");
                if (layout.headerSize == 40) {
                    // The masks follow a 40-byte header as three (or four) extra fields.
                    const int count = layout.compression == BI_ALPHABITFIELDS ? 4 : 3;
                    ByteReader masks(source, afterHeader);
                    for (int i = 0; i < count; ++i) layout.masks[i] = masks.U32Le();
                    if (!masks.ok()) return image.Fail("BMP: 文件太短");
                    afterHeader += 4 * count;
                } else if (layout.headerSize < 52) {
                    return image.Fail("BMP: 缺少位域");
                }
                for (int i = 0; i < 3; ++i) {
                    if (!ValidMask(layout.masks[i])) return image.Fail("BMP: 位域无效");
                }
            } else if (layout.compression == BI_RGB) {
                if (layout.bitCount == 16) {
                    layout.masks[0] = 0x7C00, layout.masks[1] = 0x03E0, layout.masks[2] = 0x001F;
                } else {
                    layout.masks[0] = 0xFF0000, layout.masks[1] = 0x00FF00, layout.masks[2] = 0x0000FF;
                }
            } else {
                return image.Fail("BMP: 不支持的压缩");
            }
            break;
        default:
            return image.Fail("BMP: 不支持的位深");
    }
    if ((layout.compression == BI_RLE8 || layout.compression == BI_RLE4) && layout.topDown) {
        return image.Fail("BMP: 自上而下的 RLE 位图无效");
    }

    // The palette: biClrUsed entries, 0 meaning all of them. A palette that
    // would run into the pixel data or past the file is cut at that point.
    layout.paletteOffset = afterHeader;
    if (layout.bitCount <= 8) {
        const uint32_t full = 1u << layout.bitCount;
        uint32_t entries = layout.clrUsed == 0 || layout.clrUsed > full ? full : layout.clrUsed;
        if (layout.headerSize == 12) entries = full;
        size_t limit = source.size;
        if (fileOffBits > afterHeader && fileOffBits <= source.size) limit = fileOffBits;
        const size_t room = limit > afterHeader ? (limit - afterHeader) / layout.paletteEntrySize : 0;
        if (entries > room) entries = static_cast<uint32_t>(room);
        layout.paletteEntries = entries;
    } else if (layout.clrUsed && layout.headerSize != 12) {
        // A colour table beside true-colour pixels is only a display hint.
        const uint64_t hint = uint64_t(layout.clrUsed) * 4;
        layout.paletteEntries = 0;
        afterHeader += hint < source.size ? static_cast<size_t>(hint) : source.size;
    }
    const size_t paletteEnd = layout.paletteOffset + size_t(layout.paletteEntries) * layout.paletteEntrySize;
    if (layout.bitCount > 8) layout.paletteOffset = afterHeader;

    // bfOffBits is trusted when it points past the header into the file;
    // otherwise (and for a bare header) the pixels follow the palette.
    const size_t natural = layout.bitCount <= 8 ? paletteEnd : afterHeader;
    layout.pixelOffset = natural;
    if (fileOffBits >= headerStart + layout.headerSize && fileOffBits < source.size) layout.pixelOffset = fileOffBits;
    if (layout.pixelOffset >= source.size) return image.Fail("BMP: 没有像素数据");
    return true;
}

void ReadPalette(ByteSource source, const Layout& layout, Image& image) {
    RgbQuad* palette = image.Palette();
    const uint8_t* entry = source.data + layout.paletteOffset;
    for (uint32_t i = 0; i < layout.paletteEntries; ++i, entry += layout.paletteEntrySize) {
        palette[i] = RgbQuad{entry[0], entry[1], entry[2], 0};
    }
}

// RLE8 and RLE4: runs of a repeated index or literal runs, with the escape
// codes end of line (0 0), end of bitmap (0 1) and delta (0 2 dx dy). Pixels
// that the codes skip keep index 0. Decoding stops at the bitmap's edges.
bool DecodeRunLength(ByteSource source, const Layout& layout, Image& image) {
    const bool fourBit = layout.bitCount == 4;
    const uint32_t width = image.Width();
    const uint32_t height = image.Height();
    const uint8_t* cursor = source.data + layout.pixelOffset;
    const uint8_t* end = source.data + source.size;
    uint32_t x = 0, y = 0;
    auto put = [&](uint8_t index) {
        if (x < width && y < height) {
            uint8_t* row = image.StoredRow(y);
            if (fourBit) {
                const int shift = (x & 1) ? 0 : 4;
                row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & ~(0x0F << shift)) | ((index & 0x0F) << shift));
            } else {
                row[x] = index;
            }
        }
        ++x;
    };
    while (y < height) {
        if (end - cursor < 2) return image.Fail("BMP: RLE 数据不完整");
        const uint8_t count = cursor[0];
        const uint8_t value = cursor[1];
        cursor += 2;
        if (count > 0) {
            // Pixels of a run beyond the row's end are dropped, not wrapped.
            const uint32_t room = x < width ? width - x : 0;
            const uint32_t drawn = count < room ? count : room;
            for (uint32_t i = 0; i < drawn; ++i) put(fourBit ? ((i & 1) ? value & 0x0F : value >> 4) : value);
            x += count - drawn;
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            return true;
        } else if (value == 2) {  // delta
            if (end - cursor < 2) return image.Fail("BMP: RLE 数据不完整");
            x += cursor[0];
            y += cursor[1];
            cursor += 2;
        } else {  // literal run of `value` pixels, padded to a 16-bit boundary
            const size_t bytes = fourBit ? (value + 1u) / 2 : value;
            const size_t padded = (bytes + 1) & ~size_t(1);
            if (static_cast<size_t>(end - cursor) < bytes) return image.Fail("BMP: RLE 数据不完整");
            for (uint32_t i = 0; i < value; ++i) {
                put(fourBit ? ((i & 1) ? cursor[i >> 1] & 0x0F : cursor[i >> 1] >> 4) : cursor[i]);
            }
            cursor += static_cast<size_t>(end - cursor) < padded ? static_cast<size_t>(end - cursor) : padded;
        }
    }
    return true;
}

// Uncompressed rows: the file's row stride equals the bitmap's for 1, 4, 8 and
// 24 bits, so those rows are copied whole; 16 and 32 bits are unpacked to 24.
void CopyRows(ByteSource source, const Layout& layout, uint64_t fileStride, Image& image) {
    const uint32_t width = image.Width();
    const uint32_t height = image.Height();
    const uint8_t* first = source.data + layout.pixelOffset;
    const bool straight = layout.bitCount <= 8 || layout.bitCount == 24;
    if (straight && !layout.topDown && fileStride == image.RowStride()) {
        std::memcpy(image.Pixels(), first, image.PixelBytes());
        return;
    }
    const Channel red(layout.masks[0]), green(layout.masks[1]), blue(layout.masks[2]);
    const bool standard32 = layout.bitCount == 32 && layout.masks[0] == 0xFF0000 && layout.masks[1] == 0xFF00 &&
                            layout.masks[2] == 0xFF;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = first + fileStride * (layout.topDown ? height - 1 - y : y);
        uint8_t* out = image.StoredRow(y);
        if (straight) {
            std::memcpy(out, in, static_cast<size_t>(fileStride < image.RowStride() ? fileStride : image.RowStride()));
        } else if (standard32) {
            for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
            }
        } else if (layout.bitCount == 32) {
            for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
                const uint32_t pixel = ReadLe32(in);
                out[0] = blue(pixel);
                out[1] = green(pixel);
                out[2] = red(pixel);
            }
        } else {
            for (uint32_t x = 0; x < width; ++x, in += 2, out += 3) {
                const uint32_t pixel = ReadLe16(in);
                out[0] = blue(pixel);
                out[1] = green(pixel);
                out[2] = red(pixel);
            }
        }
    }
}

}  // namespace

bool Read(ByteSource source, Image& image) {
    Layout layout;
    if (!ParseLayout(source, layout, image)) return false;
    const int depth = layout.bitCount <= 8 ? layout.bitCount : 24;
    if (!DimensionsAllowed(uint64_t(layout.width), uint64_t(layout.height), depth)) {
        return image.Fail("BMP: 图像尺寸无效或过大");
    }
    const bool runLength = layout.compression == BI_RLE8 || layout.compression == BI_RLE4;
    const uint64_t fileStride = RowStride(uint64_t(layout.width), layout.bitCount);
    if (!runLength) {
        // The whole pixel area must be in the file before anything is allocated.
        const uint64_t needed = fileStride * uint64_t(layout.height);
        if (needed > source.size - layout.pixelOffset) return image.Fail("BMP: 像素数据不完整");
    }
    if (!image.Create(static_cast<uint32_t>(layout.width), static_cast<uint32_t>(layout.height), depth)) return false;
    image.SetPelsPerMeter(layout.xPelsPerMeter, layout.yPelsPerMeter);
    image.settings.xDotsPerInch = PelsPerMeterToDotsPerInch(layout.xPelsPerMeter);
    image.settings.yDotsPerInch = PelsPerMeterToDotsPerInch(layout.yPelsPerMeter);
    if (depth <= 8) ReadPalette(source, layout, image);
    if (runLength) {
        if (!DecodeRunLength(source, layout, image)) {
            image.FreeBitmap();
            return false;
        }
    } else {
        CopyRows(source, layout, fileStride, image);
    }
    const ColourSpace colour = EmbeddedProfile(source, layout);
    if (!ColourStepUsable(colour, "BMP", image)) {
        image.FreeBitmap();
        return false;
    }
    ConvertToSrgb(image, colour, false);
    image.settings.formatCode = IMAGE_FORMAT_BMP;
    return true;
}

bool Write(Image& image, ByteSink& sink) {
    const uint32_t paletteBytes = 4 * image.PaletteEntries();
    const uint32_t pixelOffset = kFileHeaderSize + kInfoHeaderSize + paletteBytes;
    const uint64_t fileSize = uint64_t(pixelOffset) + ReadLe32(image.Dib() + header::biSizeImage);
    sink.Write("BM", 2);
    sink.WriteU32Le(static_cast<uint32_t>(fileSize));
    sink.WriteU16Le(0);
    sink.WriteU16Le(0);
    sink.WriteU32Le(pixelOffset);
    sink.Write(image.Dib(), image.DibSize());
    if (sink.failed()) return image.Fail("BMP: 写入失败");
    return true;
}

}  // namespace imaging::bmp

/*
 * Reads the first image of an ICO file into an Image and writes an Image as an icon with one
 * entry. Reading checks the directory, then goes by the entry's leading bytes: PNG data goes to
 * the PNG codec, the rest is parsed as a headerless BMP with an AND mask. Both paths decode into a
 * separate Image that is handed over only when complete. Writing sends the headers, palette, pixel
 * rows and mask to the sink in file order, with sizes computed beforehand, so the sizes and the
 * writes must stay in step.
 */
#include "imaging/codecs/ico.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/codecs/png.h"

namespace imaging::ico {

namespace {

constexpr uint32_t kHeaderSize = 6;
constexpr uint32_t kDirectoryEntrySize = 16;
constexpr uint16_t kTypeIcon = 1;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct DirectoryEntry {
    uint32_t bytesInRes = 0;
    uint32_t imageOffset = 0;
};

// Mask rows are laid out like the rows of a 1-bit bitmap. Reader and writer both take the stride
// from here, so they agree on it.
uint64_t MaskStride(uint32_t width) {
    return RowStride(width, 1);
}

// The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted right by 5.
bool MaskBit(const uint8_t* maskRow, uint32_t x) {
    return (maskRow[x >> 3] >> (7 - (x & 7))) & 1;
}

// A BMP-style entry: BITMAPINFOHEADER, palette, XOR rows bottom-up, then the
// 1-bit AND mask (1 = transparent) over the same rows. biHeight counts both.
bool ReadBitmapEntry(ByteSource entry, Image& image) {
    ByteReader reader(entry);
    const uint32_t headerSize = reader.U32Le();
    // Width and height are read as signed, so that values with the top bit set turn negative and
    // are refused below instead of passing as huge sizes.
    const int32_t width = int32_t(reader.U32Le());
    const int32_t doubledHeight = int32_t(reader.U32Le());
    const uint16_t planes = reader.U16Le();
    const uint16_t bitCount = reader.U16Le();
    const uint32_t compression = reader.U32Le();
    reader.Skip(12);  // biSizeImage and the resolution: not used by icons
    const uint32_t clrUsed = reader.U32Le();
    // One check covers all the reads above. A header longer than 40 bytes is accepted, and its
    // extra bytes are skipped because the palette offset starts from headerSize.
    if (!reader.ok() || headerSize < 40 || headerSize > entry.size) return image.Fail("ICO: 图标头无效");
    if (planes > 1 || compression != 0) return image.Fail("ICO: 不支持的图标");
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32) {
        return image.Fail("ICO: 不支持的位深");
    }
    // Half of the stored height is the picture: 64 gives 32 rows. A stored height of 1 gives 0,
    // and a negative (top-down) one stays 0 or below, so both are refused.
    const int64_t height = doubledHeight / 2;
    if (width <= 0 || height <= 0) return image.Fail("ICO: 尺寸无效");
    // A 32-bit entry becomes a 24-bit bitmap with its alpha in a separate layer.
    const int depth = bitCount == 32 ? 24 : bitCount;
    if (!DimensionsAllowed(uint32_t(width), uint64_t(height), depth)) return image.Fail("ICO: 尺寸无效");

    // biClrUsed 0 (what icon writers put there) means the full table.
    const uint32_t fullTable = bitCount <= 8 ? 1u << bitCount : 0;
    // At 4 bits a biClrUsed of 0 gives 16 entries, 10 gives 10, and 300 is cut to 16. At 24 and 32
    // bits the full table is 0, so no palette is expected whatever the field says.
    const uint32_t paletteEntries = clrUsed == 0 || clrUsed > fullTable ? fullTable : clrUsed;
    const uint64_t paletteOffset = headerSize;
    const uint64_t pixelOffset = paletteOffset + uint64_t(paletteEntries) * 4;
    const uint64_t xorStride = RowStride(uint32_t(width), bitCount);
    const uint64_t maskOffset = pixelOffset + xorStride * uint64_t(height);
    const uint64_t maskStride = MaskStride(uint32_t(width));
    // The palette and XOR rows must lie wholly inside the entry; the copies below rely on this and
    // check no further. The mask has its own test, and one that is cut short counts as absent.
    if (maskOffset > entry.size) return image.Fail("ICO: 图像数据不完整");
    // Some writers leave the AND mask out of 32-bit icons; the alpha bytes carry it then.
    const bool hasMask = maskOffset + maskStride * uint64_t(height) <= entry.size;

    Image decoded;
    decoded.settings = image.settings;
    if (!decoded.Create(uint32_t(width), uint32_t(height), depth)) return image.Fail("ICO: 内存不足");
    const uint32_t w = uint32_t(width);
    const uint32_t h = uint32_t(height);
    if (bitCount <= 8) {
        RgbQuad* palette = decoded.Palette();
        const uint8_t* entryBytes = entry.data + paletteOffset;
        // The reserved byte is replaced by 0. Entries past paletteEntries keep what Create gave
        // them.
        for (uint32_t i = 0; i < paletteEntries; ++i, entryBytes += 4) {
            palette[i] = RgbQuad{entryBytes[0], entryBytes[1], entryBytes[2], 0};
        }
    }
    const uint8_t* xorRows = entry.data + pixelOffset;
    const uint8_t* maskRows = entry.data + maskOffset;
    if (bitCount != 32) {
        // The XOR rows have the bitmap's own stride at 1, 4, 8 and 24 bits.
        std::memcpy(decoded.Pixels(), xorRows, decoded.PixelBytes());
        bool anyTransparent = false;
        if (hasMask) {
            // This first pass only looks for a hole and stops at the first one, so the alpha layer
            // is not allocated for nothing.
            for (uint32_t y = 0; y < h && !anyTransparent; ++y) {
                const uint8_t* maskRow = maskRows + maskStride * y;
                for (uint32_t x = 0; x < w; ++x) {
                    if (MaskBit(maskRow, x)) {
                        anyTransparent = true;
                        break;
                    }
                }
            }
        }
        // An all-opaque mask adds nothing, so only a mask with holes makes an alpha layer.
        if (anyTransparent) {
            if (!decoded.AlphaCreate()) return image.Fail("ICO: 内存不足");
            uint8_t* alpha = decoded.Alpha();
            for (uint32_t y = 0; y < h; ++y) {
                const uint8_t* maskRow = maskRows + maskStride * y;
                // Only the holes are written; the other pixels keep the value AlphaCreate gave
                // them.
                for (uint32_t x = 0; x < w; ++x) {
                    if (MaskBit(maskRow, x)) alpha[size_t(y) * w + x] = 0;
                }
            }
        }
    } else {
        if (!decoded.AlphaCreate()) return image.Fail("ICO: 内存不足");
        uint8_t* alpha = decoded.Alpha();
        // Icons from before alpha channels were common store 32 bits with every
        // alpha byte 0 and rely on the AND mask alone; those are opaque.
        bool anyAlpha = false;
        // One nonzero alpha byte anywhere makes the alpha bytes count for the whole image, so this
        // must be settled before the first row is converted.
        for (uint32_t y = 0; y < h && !anyAlpha; ++y) {
            const uint8_t* in = xorRows + xorStride * y;
            for (uint32_t x = 0; x < w; ++x) {
                if (in[4 * x + 3] != 0) {
                    anyAlpha = true;
                    break;
                }
            }
        }
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* in = xorRows + xorStride * y;
            // Rows are copied in stored order, bottom-up on both sides, so no flip is needed. The
            // alpha layer is indexed by the same y.
            uint8_t* out = decoded.StoredRow(y);
            uint8_t* alphaRow = alpha + size_t(y) * w;
            for (uint32_t x = 0; x < w; ++x, in += 4, out += 3) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                alphaRow[x] = anyAlpha ? in[3] : 255;
            }
            // The mask comes after the alpha bytes and wins over them: a masked pixel with alpha
            // 255 ends up at 0. An unmasked pixel keeps its alpha.
            if (hasMask) {
                const uint8_t* maskRow = maskRows + maskStride * y;
                for (uint32_t x = 0; x < w; ++x) {
                    if (MaskBit(maskRow, x)) alphaRow[x] = 0;
                }
            }
        }
    }
    decoded.settings.formatCode = IMAGE_FORMAT_ICO;
    image.TakeFrom(decoded);
    return true;
}

bool ReadIcon(ByteSource source, Image& image) {
    ByteReader reader(source);
    const uint16_t reserved = reader.U16Le();
    const uint16_t type = reader.U16Le();
    const uint16_t count = reader.U16Le();
    if (!reader.ok() || reserved != 0 || type != kTypeIcon || count == 0) return image.Fail("ICO: 不是图标文件");
    // The whole directory must be present although one entry is used: 3 images need 6 + 3 * 16 =
    // 54 bytes.
    if (source.size < kHeaderSize + uint64_t(count) * kDirectoryEntrySize) return image.Fail("ICO: 目录不完整");

    // Only the first image of the directory is read.
    DirectoryEntry entry;
    reader.Skip(8);  // width, height, colour count, reserved, planes, bit count: the image data says it again
    entry.bytesInRes = reader.U32Le();
    entry.imageOffset = reader.U32Le();
    // The data may not overlap the directory. The offset is compared with the file size before it
    // is subtracted from it, so the difference cannot wrap around.
    if (!reader.ok() || entry.bytesInRes == 0 || entry.imageOffset < kHeaderSize + count * kDirectoryEntrySize ||
        entry.imageOffset >= source.size || entry.bytesInRes > source.size - entry.imageOffset) {
        return image.Fail("ICO: 目录项超出文件");
    }
    const ByteSource data{source.data + entry.imageOffset, entry.bytesInRes};

    // The length is tested first, so that a very short entry is not read past its end.
    if (data.size >= sizeof kPngSignature && std::memcmp(data.data, kPngSignature, sizeof kPngSignature) == 0) {
        Image decoded;
        decoded.settings = image.settings;
        // The format code is PNG while the PNG codec runs and ICO afterwards, so the caller sees
        // the container's format.
        decoded.settings.formatCode = IMAGE_FORMAT_PNG;
        if (!png::Read(data, decoded)) return image.Fail("ICO: PNG 图标无法解码");
        decoded.settings.formatCode = IMAGE_FORMAT_ICO;
        image.TakeFrom(decoded);
        return true;
    }
    return ReadBitmapEntry(data, image);
}

// The AND mask marks a pixel transparent when its alpha is 0, when its palette
// entry's alpha (reserved byte) is 0, or when its colour is the transparent colour.
void WriteMask(const Image& image, ByteSink& sink) {
    const uint32_t width = image.Width();
    const uint32_t height = image.Height();
    const int depth = image.BitsPerPixel();
    const ImageSettings& settings = image.settings;
    const uint8_t* alpha = image.AlphaIsValid() ? image.Alpha() : nullptr;

    bool transparentIndex[256] = {};
    bool anyTransparentIndex = false;
    RgbQuad transparentColour = settings.transparentColor;
    bool colourKey = false;
    if (depth <= 8) {
        const RgbQuad* palette = image.Palette();
        const uint32_t entries = std::min<uint32_t>(image.PaletteEntries(), 256);
        // An index that is negative or beyond the palette switches the key off.
        const bool keyed = settings.transparencyIndex >= 0 && uint32_t(settings.transparencyIndex) < entries;
        const RgbQuad key = keyed ? palette[settings.transparencyIndex] : RgbQuad{};
        for (uint32_t i = 0; i < entries; ++i) {
            const RgbQuad& colour = palette[i];
            // The key matches by colour, not by index: if entries 3 and 7 hold the same colour and
            // the key is 3, both become transparent.
            transparentIndex[i] = (settings.paletteHasAlpha && colour.reserved == 0) ||
                                  (keyed && colour.red == key.red && colour.green == key.green && colour.blue == key.blue);
            anyTransparentIndex |= transparentIndex[i];
        }
    } else {
        // Without a palette the index serves only as a switch: anything but -1 makes
        // transparentColor the key.
        colourKey = settings.transparencyIndex != -1;
    }

    const size_t maskStride = size_t(MaskStride(width));
    std::vector<uint8_t> maskRow(maskStride);
    for (uint32_t y = 0; y < height; ++y) {
        // The row buffer is reused, so it is cleared for each row; this also keeps the padding
        // bits 0.
        std::fill(maskRow.begin(), maskRow.end(), 0);
        const uint8_t* pixels = image.StoredRow(y);
        const uint8_t* alphaRow = alpha ? alpha + size_t(y) * width : nullptr;
        // The tests run from alpha to palette index to colour key, and one hit is enough. Partial
        // alpha such as 1 does not set the mask bit.
        for (uint32_t x = 0; x < width; ++x) {
            bool transparent = alphaRow && alphaRow[x] == 0;
            if (!transparent && anyTransparentIndex) {
                uint32_t index;
                // Packed pixels start at the high end of the byte: 0xA3 at 4 bits is index 10,
                // then 3. The index stays below 256 at each depth, and one beyond the palette
                // finds false in the table.
                if (depth == 8) index = pixels[x];
                else if (depth == 4) index = (pixels[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
                else index = (pixels[x >> 3] >> (7 - (x & 7))) & 1;
                transparent = transparentIndex[index];
            }
            if (!transparent && colourKey) {
                const uint8_t* bgr = pixels + 3 * size_t(x);
                transparent = bgr[0] == transparentColour.blue && bgr[1] == transparentColour.green &&
                              bgr[2] == transparentColour.red;
            }
            // This is the reverse of MaskBit: x = 10 sets 0x20 in byte 1.
            if (transparent) maskRow[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
        sink.Write(maskRow.data(), maskStride);
    }
}

bool WriteIcon(Image& image, ByteSink& sink) {
    if (!image.IsValid()) return image.Fail("没有图像!!!");
    const uint32_t width = image.Width();
    const uint32_t height = image.Height();
    const int depth = image.BitsPerPixel();
    // The directory holds each side in one byte, so 255 is the largest value that fits as it is.
    if (width > 255 || height > 255) return image.Fail("不能保存图像做为ICON格式");
    if (depth <= 8 && image.PaletteEntries() == 0) return image.Fail("ICO: 调色板图像没有调色板");

    // Only a 24-bit image keeps graded alpha, as a 32-bit entry. At other depths the alpha layer
    // reaches the file just through the mask, where alpha 0 is a hole.
    const bool withAlpha = depth == 24 && image.AlphaIsValid();
    const uint16_t bitCount = withAlpha ? 32 : uint16_t(depth);
    const uint32_t paletteEntries = depth <= 8 ? image.PaletteEntries() : 0;
    // 32-bit rows need no padding, since 4 bytes a pixel is already a multiple of four. The
    // largest case, 255 * 4 * 255 = 260100 bytes, fits easily.
    const uint32_t pixelBytes = withAlpha ? width * 4 * height : uint32_t(image.PixelBytes());
    const uint32_t maskBytes = uint32_t(MaskStride(width)) * height;

    uint8_t head[kHeaderSize + kDirectoryEntrySize + kInfoHeaderSize];
    uint8_t* at = head;
    WriteLe16(at, 0);
    WriteLe16(at + 2, kTypeIcon);
    WriteLe16(at + 4, 1);
    at += kHeaderSize;
    at[0] = uint8_t(width);
    at[1] = uint8_t(height);
    // A palette of 256 entries wraps to 0 in this byte, which is how the format writes 256
    // colours.
    at[2] = uint8_t(image.PaletteEntries());
    at[3] = 0;
    WriteLe16(at + 4, 0);  // planes
    WriteLe16(at + 6, bitCount);
    // This must equal what is written after the directory. A 16x16 icon with 16 colours takes 40 +
    // 64 + 128 + 64 = 296 bytes.
    WriteLe32(at + 8, kInfoHeaderSize + 4 * paletteEntries + pixelBytes + maskBytes);
    WriteLe32(at + 12, kHeaderSize + kDirectoryEntrySize);
    at += kDirectoryEntrySize;
    std::memset(at, 0, kInfoHeaderSize);
    WriteLe32(at + header::biSize, kInfoHeaderSize);
    WriteLe32(at + header::biWidth, width);
    // The height counts the XOR rows and the mask rows together, which ReadBitmapEntry halves
    // again. biSizeImage below covers the XOR rows alone.
    WriteLe32(at + header::biHeight, 2 * height);
    WriteLe16(at + header::biPlanes, 1);
    WriteLe16(at + header::biBitCount, bitCount);
    WriteLe32(at + header::biSizeImage, pixelBytes);
    sink.Write(head, sizeof head);
    if (paletteEntries) sink.Write(image.Palette(), 4 * size_t(paletteEntries));

    if (withAlpha) {
        std::vector<uint8_t> row(size_t(width) * 4);
        const uint8_t* alpha = image.Alpha();
        // Stored rows are already bottom-up, as the entry needs them; each is widened to 4 bytes a
        // pixel by adding its alpha.
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* in = image.StoredRow(y);
            const uint8_t* alphaRow = alpha + size_t(y) * width;
            uint8_t* out = row.data();
            for (uint32_t x = 0; x < width; ++x, in += 3, out += 4) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                out[3] = alphaRow[x];
            }
            sink.Write(row.data(), row.size());
        }
    } else {
        sink.Write(image.Pixels(), image.PixelBytes());
    }
    // The mask follows the pixels in the same row order, and is written for 32-bit entries too.
    WriteMask(image, sink);
    // The results of the single writes are not looked at; a failure in one of them is picked up
    // here.
    if (sink.failed()) return image.Fail("ICO: 写入失败");
    return true;
}

}  // namespace

// A failed allocation thrown on the way becomes a false return with an error text, so bad_alloc
// does not reach the caller.
bool Read(ByteSource source, Image& image) {
    try {
        return ReadIcon(source, image);
    } catch (const std::bad_alloc&) {
        return image.Fail("ICO: 内存不足");
    }
}

// As in Read, bad_alloc becomes an error text; the row buffers are vectors and can throw it. The
// sink may by then hold part of the icon.
bool Write(Image& image, ByteSink& sink) {
    try {
        return WriteIcon(image, sink);
    } catch (const std::bad_alloc&) {
        return image.Fail("ICO: 内存不足");
    }
}

}  // namespace imaging::ico

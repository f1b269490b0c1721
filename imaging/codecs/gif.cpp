#include "imaging/codecs/gif.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "imaging/codecs/gif_lzw.h"

namespace imaging::gif {

namespace {

constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kColourTableFlag = 0x80;
constexpr uint8_t kInterlaceFlag = 0x40;

struct ColourTable {
    const uint8_t* entries = nullptr;  // red, green, blue triples inside the source
    uint32_t count = 0;
};

struct GraphicControl {
    bool transparent = false;
    uint8_t transparentIndex = 0;
    uint16_t delay = 0;
};

struct ImageDescriptor {
    uint16_t left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    ColourTable localTable;
};

// A colour table follows its flag byte as 3 x 2^(size + 1) bytes.
bool ReadColourTable(ByteReader& reader, uint8_t packed, ColourTable& table) {
    if (!(packed & kColourTableFlag)) return true;
    table.count = 2u << (packed & 0x07);
    table.entries = reader.current();
    return reader.Skip(size_t(table.count) * 3);
}

// Data sub-blocks: a length byte, that many bytes, until a length of 0.
bool SkipSubBlocks(ByteReader& reader) {
    for (;;) {
        const uint8_t length = reader.U8();
        if (!reader.ok()) return false;
        if (length == 0) return true;
        if (!reader.Skip(length)) return false;
    }
}

// Joins the image's data sub-blocks. A chain cut off by the end of the file
// (no block terminator, a last block shorter than its length byte) yields what
// is there: whether that was enough is for the decoder to find out.
std::vector<uint8_t> JoinSubBlocks(ByteReader& reader) {
    std::vector<uint8_t> data;
    data.reserve(std::min<size_t>(reader.remaining(), size_t(1) << 24));
    while (reader.remaining() > 0) {
        const size_t length = reader.U8();
        if (length == 0) break;
        const size_t available = std::min(length, reader.remaining());
        data.insert(data.end(), reader.current(), reader.current() + available);
        reader.Skip(available);
    }
    return data;
}

int DepthForTable(uint32_t entries) {
    if (entries == 2) return 1;
    if (entries >= 1 && entries <= 16) return 4;
    return 8;
}

// Stream row `r` of an interlaced image lands on picture row `rowOrder[r]`:
// every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
std::vector<uint32_t> InterlacedRowOrder(uint32_t height) {
    std::vector<uint32_t> order;
    order.reserve(height);
    static constexpr uint32_t kStart[4] = {0, 4, 2, 1};
    static constexpr uint32_t kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (uint32_t y = kStart[pass]; y < height; y += kStep[pass]) order.push_back(y);
    }
    return order;
}

// Packs one row of indices into the bitmap row; false when an index needs
// more bits than the bitmap has (a colour beyond a 2- or 16-entry table).
bool PackRow(const uint8_t* indices, uint32_t width, int depth, uint8_t* row) {
    if (depth == 8) {
        std::copy(indices, indices + width, row);
        return true;
    }
    uint8_t overflow = 0;
    if (depth == 4) {
        uint32_t x = 0;
        for (; x + 1 < width; x += 2) {
            overflow |= indices[x] | indices[x + 1];
            *row++ = uint8_t(indices[x] << 4 | (indices[x + 1] & 0x0F));
        }
        if (x < width) {
            overflow |= indices[x];
            *row = uint8_t(indices[x] << 4);
        }
        return (overflow & 0xF0) == 0;
    }
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const uint8_t* p = indices + x;
        overflow |= p[0] | p[1] | p[2] | p[3] | p[4] | p[5] | p[6] | p[7];
        *row++ = uint8_t((p[0] & 1) << 7 | (p[1] & 1) << 6 | (p[2] & 1) << 5 | (p[3] & 1) << 4 |
                         (p[4] & 1) << 3 | (p[5] & 1) << 2 | (p[6] & 1) << 1 | (p[7] & 1));
    }
    if (x < width) {
        uint8_t bits = 0;
        for (int bit = 7; x < width; ++x, --bit) {
            overflow |= indices[x];
            bits |= uint8_t((indices[x] & 1) << bit);
        }
        *row = bits;
    }
    return (overflow & 0xFE) == 0;
}

bool ReadGif(ByteSource source, Image& image) {
    ByteReader reader(source);
    uint8_t signature[6];
    if (!reader.Bytes(signature, 6) || signature[0] != 'G' || signature[1] != 'I' || signature[2] != 'F' ||
        signature[3] != '8' || (signature[4] != '7' && signature[4] != '9') || signature[5] != 'a') {
        return image.Fail("GIF: 不是 GIF 文件");
    }
    reader.U16Le();  // logical screen width and height: the bitmap takes the first image's own size
    reader.U16Le();
    const uint8_t screenPacked = reader.U8();
    reader.U8();  // background colour index
    reader.U8();  // pixel aspect ratio
    ColourTable globalTable;
    if (!reader.ok() || !ReadColourTable(reader, screenPacked, globalTable)) return image.Fail("GIF: 文件太短");

    // Blocks up to the first image: extensions are skipped, except that the
    // graphic control extension nearest before the image applies to it.
    GraphicControl control;
    for (;;) {
        const uint8_t introducer = reader.U8();
        if (!reader.ok()) return image.Fail("GIF: 文件中没有图像");
        if (introducer == kImageSeparator) break;
        if (introducer == kTrailer) return image.Fail("GIF: 文件中没有图像");
        if (introducer != kExtensionIntroducer) return image.Fail("GIF: 未知的数据块");
        const uint8_t label = reader.U8();
        if (label == kGraphicControlLabel && reader.remaining() >= 5 && reader.current()[0] >= 4) {
            const uint8_t* fields = reader.current() + 1;
            control.transparent = (fields[0] & 0x01) != 0;
            control.delay = uint16_t(fields[1] | fields[2] << 8);
            control.transparentIndex = fields[3];
        }
        if (!reader.ok() || !SkipSubBlocks(reader)) return image.Fail("GIF: 文件中没有图像");
    }

    ImageDescriptor descriptor;
    descriptor.left = reader.U16Le();
    descriptor.top = reader.U16Le();
    descriptor.width = reader.U16Le();
    descriptor.height = reader.U16Le();
    const uint8_t imagePacked = reader.U8();
    descriptor.interlaced = (imagePacked & kInterlaceFlag) != 0;
    if (!reader.ok() || !ReadColourTable(reader, imagePacked, descriptor.localTable)) {
        return image.Fail("GIF: 文件太短");
    }
    const int minimumCodeSize = reader.U8();
    if (!reader.ok()) return image.Fail("GIF: 缺少图像数据");
    if (minimumCodeSize < 1 || minimumCodeSize > kMaxCodeBits - 1) return image.Fail("GIF: LZW 码长无效");

    const ColourTable& table = descriptor.localTable.count ? descriptor.localTable : globalTable;
    const int depth = DepthForTable(table.count);
    const uint32_t width = descriptor.width;
    const uint32_t height = descriptor.height;
    if (!DimensionsAllowed(width, height, depth)) return image.Fail("GIF: 图像尺寸无效或过大");

    const std::vector<uint8_t> data = JoinSubBlocks(reader);
    const size_t pixelCount = size_t(width) * height;
    // No code yields more than 4096 pixels, so a stream too short for the
    // declared size is refused before its buffer is allocated.
    const uint64_t mostCodes = uint64_t(data.size()) * 8 / uint64_t(minimumCodeSize + 1) + 1;
    if (pixelCount > mostCodes * kMaxCodes) return image.Fail("GIF: 图像数据不完整");
    auto indices = std::make_unique_for_overwrite<uint8_t[]>(pixelCount);
    switch (LzwDecode(data.data(), data.size(), minimumCodeSize, indices.get(), pixelCount)) {
        case LzwStatus::Complete: break;
        case LzwStatus::OutOfCodes: return image.Fail("GIF: 图像数据不完整");
        case LzwStatus::InvalidCode: return image.Fail("GIF: LZW 数据无效");
    }

    Image decoded;
    decoded.settings = image.settings;
    if (!decoded.Create(width, height, depth)) return image.Fail("GIF: 内存不足");
    RgbQuad* palette = decoded.Palette();
    const uint32_t tableEntries = std::min(table.count, decoded.PaletteEntries());
    for (uint32_t i = 0; i < tableEntries; ++i) {
        const uint8_t* rgb = table.entries + 3 * i;
        palette[i] = RgbQuad{rgb[2], rgb[1], rgb[0], 0};
    }
    const std::vector<uint32_t> rowOrder = descriptor.interlaced ? InterlacedRowOrder(height) : std::vector<uint32_t>{};
    for (uint32_t streamRow = 0; streamRow < height; ++streamRow) {
        const uint32_t y = descriptor.interlaced ? rowOrder[streamRow] : streamRow;
        if (!PackRow(indices.get() + size_t(streamRow) * width, width, depth, decoded.TopDownRow(y))) {
            return image.Fail("GIF: 像素索引超出颜色表");
        }
    }

    // An index outside the colour table names no colour, so it makes nothing transparent.
    if (control.transparent && control.transparentIndex < table.count) {
        decoded.settings.transparencyIndex = control.transparentIndex;
    }
    decoded.settings.frameDelay = control.delay;
    decoded.settings.frameLeft = descriptor.left;
    decoded.settings.frameTop = descriptor.top;
    decoded.settings.formatCode = IMAGE_FORMAT_GIF;
    image.TakeFrom(decoded);
    return true;
}

bool WriteGif(Image& image, ByteSink& sink) {
    if (!image.IsValid()) return image.Fail("没有图像!!!");
    const int depth = image.BitsPerPixel();
    if (depth > 8) return image.Fail("GIF: 只能保存 8 位或更少的图像");
    const uint32_t width = image.Width();
    const uint32_t height = image.Height();
    // The logical screen and image descriptor hold 16-bit sizes.
    if (width > 0xFFFF || height > 0xFFFF) return image.Fail("GIF: 图像太大");

    uint8_t head[13 + 3 * 256 + 8 + 10 + 1];
    uint8_t* out = head;
    auto u8 = [&out](uint32_t value) { *out++ = uint8_t(value); };
    auto u16 = [&out](uint32_t value) {
        *out++ = uint8_t(value);
        *out++ = uint8_t(value >> 8);
    };
    for (char c : {'G', 'I', 'F', '8', '9', 'a'}) u8(uint8_t(c));
    u16(width);
    u16(height);
    u8(depth == 1 ? 0x80 : depth == 4 ? 0xE3 : 0xE7);
    u8(0);  // background colour index
    u8(0);  // pixel aspect ratio

    // The packed byte declares 2^depth entries; biClrUsed always matches it.
    const uint32_t tableEntries = 1u << depth;
    const uint32_t paletteEntries = std::min(image.PaletteEntries(), tableEntries);
    const RgbQuad* palette = image.Palette();
    for (uint32_t i = 0; i < tableEntries; ++i) {
        const RgbQuad colour = i < paletteEntries ? palette[i] : RgbQuad{};
        u8(colour.red);
        u8(colour.green);
        u8(colour.blue);
    }

    const ImageSettings& settings = image.settings;
    u8(kExtensionIntroducer);
    u8(kGraphicControlLabel);
    u8(4);
    u8(settings.transparencyIndex != -1 ? 0x01 : 0x00);
    u16(std::min<uint32_t>(settings.frameDelay, 0xFFFF));
    u8(settings.transparencyIndex != -1 ? uint8_t(settings.transparencyIndex) : 0xFF);
    u8(0);

    // The logical screen is the image's own size, so a frame offset that would
    // push the picture past its edge would make a malformed file.
    int64_t left = settings.frameLeft;
    int64_t top = settings.frameTop;
    if (left < 0 || top < 0 || left + width > width || top + height > height) left = top = 0;
    u8(kImageSeparator);
    u16(uint32_t(left));
    u16(uint32_t(top));
    u16(width);
    u16(height);
    u8(0);  // no local colour table, not interlaced
    const int minimumCodeSize = std::max(depth, 2);
    u8(uint32_t(minimumCodeSize));
    sink.Write(head, size_t(out - head));

    auto encoder = std::make_unique<LzwEncoder>(minimumCodeSize, sink);
    std::vector<uint8_t> unpacked(depth == 8 ? 0 : width);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = image.TopDownRow(y);
        if (depth == 8) {
            encoder->Add(row, width);
            continue;
        }
        uint8_t* indices = unpacked.data();
        if (depth == 4) {
            for (uint32_t x = 0; x + 1 < width; x += 2, ++row) {
                *indices++ = *row >> 4;
                *indices++ = *row & 0x0F;
            }
            if (width & 1) *indices = *row >> 4;
        } else {
            for (uint32_t x = 0; x < width; ++x) indices[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
        }
        encoder->Add(unpacked.data(), width);
    }
    encoder->Finish();
    sink.WriteU8(0);  // block terminator
    sink.WriteU8(kTrailer);
    if (sink.failed()) return image.Fail("GIF: 写入失败");
    return true;
}

}  // namespace

bool Read(ByteSource source, Image& image) {
    try {
        return ReadGif(source, image);
    } catch (const std::bad_alloc&) {
        return image.Fail("GIF: 内存不足");
    }
}

bool Write(Image& image, ByteSink& sink) {
    try {
        return WriteGif(image, sink);
    } catch (const std::bad_alloc&) {
        return image.Fail("GIF: 内存不足");
    }
}

}  // namespace imaging::gif

/*
 * Decodes one raster file held in memory into an 8-bit-or-less palette image or a 24-bit
 * blue-green-red one. Read takes the big-endian header, refuses values it cannot handle, checks
 * that the colour map and pixel data can fit in the file, and only then creates the image. Raw
 * rows are used in place in the source, while encoded rows pass through RunLengthDecoder into a
 * one-row buffer. A single decoder serves the whole picture, so rows must be requested from top to
 * bottom.
 */
#include "imaging/codecs/sunraster.h"

#include <cstring>
#include <new>
#include <vector>

namespace imaging::sunraster {

namespace {

constexpr uint32_t kMagic = 0x59A66A95;
constexpr size_t kHeaderSize = 32;
// ras_type
constexpr uint32_t RT_OLD = 0, RT_STANDARD = 1, RT_BYTE_ENCODED = 2, RT_FORMAT_RGB = 3;
// ras_maptype
constexpr uint32_t RMT_NONE = 0, RMT_EQUAL_RGB = 1, RMT_RAW = 2;
constexpr uint8_t kEscape = 0x80;

// Holds the seven fields that follow the magic number, in file order; with the magic they make up
// the 32 bytes of kHeaderSize.
struct Header {
    uint32_t width = 0, height = 0, depth = 0, length = 0, type = 0, mapType = 0, mapLength = 0;
};

// RT_BYTE_ENCODED: 0x80 0x00 is one 0x80; 0x80 n v is n + 1 bytes of v;
// any other byte stands for itself. Runs may cross rows.
class RunLengthDecoder {
public:
    // Keeps pointers into the caller's buffer without owning it, so the source must outlive the
    // decoder.
    RunLengthDecoder(const uint8_t* data, size_t size) : cursor_(data), end_(data + size) {}

    // Writes exactly `count` bytes or returns false when the input ends first, leaving `out`
    // partly filled. A run longer than the space left stays in pending_ for the next call: with
    // count 3, the bytes 80 04 07 write three 7s and leave two for the following row.
    bool Fill(uint8_t* out, size_t count) {
        size_t filled = 0;
        while (filled < count) {
            // An unfinished run must be drained before another input byte is read, or its
            // remainder would be lost.
            if (pending_) {
                const size_t take = pending_ < count - filled ? pending_ : count - filled;
                std::memset(out + filled, value_, take);
                filled += take;
                pending_ -= take;
                continue;
            }
            if (cursor_ == end_) return false;
            const uint8_t byte = *cursor_++;
            if (byte != kEscape) {
                out[filled++] = byte;
                continue;
            }
            if (cursor_ == end_) return false;
            const uint8_t count1 = *cursor_++;
            if (count1 == 0) {
                out[filled++] = kEscape;
                continue;
            }
            if (cursor_ == end_) return false;
            value_ = *cursor_++;
            // The count byte is 1 to 255 here, so a run is 2 to 256 bytes long.
            pending_ = size_t(count1) + 1;
        }
        return true;
    }

private:
    const uint8_t* cursor_;
    const uint8_t* end_;
    size_t pending_ = 0;
    uint8_t value_ = 0;
};

}  // namespace

bool Read(ByteSource source, Image& image) {
    ByteReader reader(source);
    if (reader.U32Be() != kMagic) return image.Fail("Sun raster: 不是 Sun raster 文件");
    Header header;
    header.width = reader.U32Be();
    header.height = reader.U32Be();
    header.depth = reader.U32Be();
    header.length = reader.U32Be();
    header.type = reader.U32Be();
    header.mapType = reader.U32Be();
    header.mapLength = reader.U32Be();
    if (!reader.ok()) return image.Fail("Sun raster: 文件太短");
    if (header.depth != 1 && header.depth != 8 && header.depth != 24 && header.depth != 32) {
        return image.Fail("Sun raster: 不支持的位深");
    }
    if (header.type != RT_OLD && header.type != RT_STANDARD && header.type != RT_BYTE_ENCODED &&
        header.type != RT_FORMAT_RGB) {
        return image.Fail("Sun raster: 不支持的类型");
    }
    if (header.mapType != RMT_NONE && header.mapType != RMT_EQUAL_RGB && header.mapType != RMT_RAW) {
        return image.Fail("Sun raster: 不支持的颜色表");
    }
    if (header.mapType == RMT_NONE && header.mapLength != 0) return image.Fail("Sun raster: 颜色表无效");
    // The header reads have succeeded by now, so the file has at least 32 bytes and the
    // subtraction cannot wrap. This also keeps dataOffset within the file.
    if (header.mapLength > source.size - kHeaderSize) return image.Fail("Sun raster: 文件太短");
    const int depth = header.depth <= 8 ? int(header.depth) : 24;
    if (!DimensionsAllowed(header.width, header.height, depth)) return image.Fail("Sun raster: 图像尺寸无效或过大");

    const uint8_t* map = source.data + kHeaderSize;
    // The map's bytes are skipped even when its type is RMT_RAW and its colours go unused.
    const size_t dataOffset = kHeaderSize + header.mapLength;
    size_t dataSize = source.size - dataOffset;
    // ras_length is the size of the encoded data; old writers leave it 0.
    if (header.type == RT_BYTE_ENCODED && header.length && header.length < dataSize) dataSize = header.length;
    // Rows are padded to 16 bits.
    const uint64_t rowBytes = (uint64_t(header.width) * header.depth + 15) / 16 * 2;
    // At 24 bits a width of 3 takes 9 bytes, padded to a rowBytes of 10; the padding counts
    // towards the data required.
    const uint64_t declared = rowBytes * header.height;
    const bool encoded = header.type == RT_BYTE_ENCODED;
    // Three encoded bytes give at most 256 decoded ones.
    if (encoded ? uint64_t(dataSize) * 256 / 3 + 2 < declared : declared > dataSize) {
        return image.Fail("Sun raster: 像素数据不完整");
    }

    std::vector<uint8_t> row;
    try {
        row.resize(static_cast<size_t>(rowBytes));
    } catch (const std::bad_alloc&) {
        return image.Fail("Sun raster: 内存不足");
    }
    if (!image.Create(header.width, header.height, depth)) return false;
    if (depth <= 8) {
        RgbQuad* palette = image.Palette();
        const uint32_t entries = image.PaletteEntries();
        // A 768-byte map gives 256 entries, with green starting at byte 256 and blue at 512. A raw
        // map, or one shorter than 3 bytes, gives 0 and falls back to the default colours.
        const uint32_t mapEntries = header.mapType == RMT_EQUAL_RGB ? header.mapLength / 3 : 0;
        if (mapEntries) {
            // Three equal parts: every red, then every green, then every blue.
            for (uint32_t i = 0; i < mapEntries && i < entries; ++i) {
                palette[i] = RgbQuad{map[2 * mapEntries + i], map[mapEntries + i], map[i], 0};
            }
        } else if (depth == 1) {
            palette[0] = RgbQuad{255, 255, 255, 0};  // without a map, 1 is black
            palette[1] = RgbQuad{0, 0, 0, 0};
        } else {
            image.SetGrayPalette();
        }
    }

    // 24 bits are blue, green, red and 32 bits a pad byte then the same,
    // except in RT_FORMAT_RGB, which has red first. The pad byte carries no
    // defined alpha and is dropped.
    const bool rgbOrder = header.type == RT_FORMAT_RGB;
    const uint32_t pixelBytes = header.depth / 8;
    const uint32_t skip = header.depth == 32 ? 1 : 0;
    // Created outside the row loop because its cursor and any pending run carry over from row to
    // row.
    RunLengthDecoder decoder(source.data + dataOffset, dataSize);
    const uint8_t* raw = source.data + dataOffset;
    for (uint32_t y = 0; y < header.height; ++y) {
        const uint8_t* in = nullptr;
        if (encoded) {
            if (!decoder.Fill(row.data(), row.size())) {
                // The exact check on encoded data happens here, since the earlier size test is
                // only an upper bound; rows already decoded are discarded.
                image.FreeBitmap();
                return image.Fail("Sun raster: RLE 数据不完整");
            }
            in = row.data();
        } else {
            in = raw + rowBytes * y;
        }
        uint8_t* out = image.TopDownRow(y);
        if (depth <= 8) {
            // Copies only the bytes that hold pixels, leaving out the file's padding: 9 of 10 for
            // a width of 9 at 8 bits.
            std::memcpy(out, in, (size_t(header.width) * depth + 7) / 8);
            continue;
        }
        for (uint32_t x = 0; x < header.width; ++x, in += pixelBytes, out += 3) {
            const uint8_t* pixel = in + skip;
            if (rgbOrder) {
                out[0] = pixel[2];
                out[1] = pixel[1];
                out[2] = pixel[0];
            } else {
                out[0] = pixel[0];
                out[1] = pixel[1];
                out[2] = pixel[2];
            }
        }
    }
    image.settings.formatCode = IMAGE_FORMAT_RAS;
    return true;
}

}  // namespace imaging::sunraster

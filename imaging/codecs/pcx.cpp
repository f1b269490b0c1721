#include "imaging/codecs/pcx.h"

#include <vector>

namespace imaging::pcx {

namespace {

constexpr size_t kHeaderSize = 128;
constexpr size_t kPaletteTrailerSize = 769;  // the 0x0C marker and 256 RGB triples
constexpr uint8_t kPaletteMarker = 0x0C;

struct Header {
    uint8_t version = 0;
    uint8_t bitsPerPixel = 0;  // per plane
    uint16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    uint16_t horizontalDpi = 0, verticalDpi = 0;
    const uint8_t* headerPalette = nullptr;  // 16 RGB triples
    uint8_t planes = 0;
    uint16_t bytesPerLine = 0;
};

enum class Layout { kPlanarIndex, kPackedIndex, kRgb, kRgba };

bool LayoutOf(const Header& header, Layout& layout) {
    if (header.bitsPerPixel == 1 && header.planes >= 1 && header.planes <= 4) {
        layout = Layout::kPlanarIndex;
    } else if ((header.bitsPerPixel == 2 || header.bitsPerPixel == 4 || header.bitsPerPixel == 8) &&
               header.planes == 1) {
        layout = Layout::kPackedIndex;
    } else if (header.bitsPerPixel == 8 && header.planes == 3) {
        layout = Layout::kRgb;
    } else if (header.bitsPerPixel == 8 && header.planes == 4) {
        layout = Layout::kRgba;
    } else {
        return false;
    }
    return true;
}

// PCX run-length encoding: a byte with both top bits set gives a count in
// its low six bits for the byte that follows; any other byte stands for
// itself. Encoders differ in whether a run may cross the end of a scan line,
// so a run is carried over into the next line rather than cut.
class RunLengthDecoder {
public:
    RunLengthDecoder(const uint8_t* data, size_t size) : cursor_(data), end_(data + size) {}

    // Fills exactly `count` bytes; false when the data ends first.
    bool Fill(uint8_t* out, size_t count) {
        size_t filled = 0;
        while (filled < count) {
            if (pending_ == 0) {
                if (cursor_ == end_) return false;
                const uint8_t code = *cursor_++;
                if ((code & 0xC0) == 0xC0) {
                    if (cursor_ == end_) return false;
                    pending_ = code & 0x3F;
                    value_ = *cursor_++;
                    continue;
                }
                out[filled++] = code;
                continue;
            }
            const size_t take = pending_ < count - filled ? pending_ : count - filled;
            for (size_t i = 0; i < take; ++i) out[filled + i] = value_;
            filled += take;
            pending_ -= take;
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
    if (source.size < kHeaderSize) return image.Fail("PCX: 文件太短");
    const uint8_t* bytes = source.data;
    if (bytes[0] != 0x0A || bytes[1] > 5 || bytes[2] != 1) return image.Fail("PCX: 不是 PCX 文件");
    Header header;
    header.version = bytes[1];
    header.bitsPerPixel = bytes[3];
    header.xMin = ReadLe16(bytes + 4);
    header.yMin = ReadLe16(bytes + 6);
    header.xMax = ReadLe16(bytes + 8);
    header.yMax = ReadLe16(bytes + 10);
    header.horizontalDpi = ReadLe16(bytes + 12);
    header.verticalDpi = ReadLe16(bytes + 14);
    header.headerPalette = bytes + 16;
    header.planes = bytes[65];
    header.bytesPerLine = ReadLe16(bytes + 66);

    Layout layout;
    if (!LayoutOf(header, layout)) return image.Fail("PCX: 不支持的位深");
    if (header.xMax < header.xMin || header.yMax < header.yMin) return image.Fail("PCX: 窗口无效");
    const uint32_t width = uint32_t(header.xMax) - header.xMin + 1;
    const uint32_t height = uint32_t(header.yMax) - header.yMin + 1;
    if (header.bytesPerLine < (uint64_t(width) * header.bitsPerPixel + 7) / 8) {
        return image.Fail("PCX: 每行字节数太小");
    }
    int depth = 24;
    if (layout == Layout::kPlanarIndex) depth = header.planes;
    if (layout == Layout::kPackedIndex) depth = header.bitsPerPixel;
    if (!DimensionsAllowed(width, height, depth)) return image.Fail("PCX: 图像尺寸无效或过大");

    // An 8-bit single-plane picture keeps its palette at the very end.
    size_t dataEnd = source.size;
    const uint8_t* trailerPalette = nullptr;
    if (layout == Layout::kPackedIndex && header.bitsPerPixel == 8 &&
        source.size >= kHeaderSize + kPaletteTrailerSize &&
        bytes[source.size - kPaletteTrailerSize] == kPaletteMarker) {
        trailerPalette = bytes + source.size - kPaletteTrailerSize + 1;
        dataEnd = source.size - kPaletteTrailerSize;
    }
    // The trailer is the only palette such a file has; without it the file
    // has been cut short.
    if (layout == Layout::kPackedIndex && header.bitsPerPixel == 8 && !trailerPalette) {
        return image.Fail("PCX: 缺少 256 色调色板");
    }
    // Each pair of encoded bytes yields at most 63 decoded ones, so data too
    // short for the declared size is refused before anything is allocated.
    const size_t lineBytes = size_t(header.bytesPerLine) * header.planes;
    const uint64_t declared = uint64_t(lineBytes) * height;
    if ((dataEnd - kHeaderSize) * uint64_t(63) / 2 + 1 < declared) return image.Fail("PCX: 像素数据不完整");

    std::vector<uint8_t> line;
    try {
        line.resize(lineBytes);
    } catch (const std::bad_alloc&) {
        return image.Fail("PCX: 内存不足");
    }
    if (!image.Create(width, height, depth)) return false;
    if (layout == Layout::kRgba && !image.AlphaCreate()) {
        image.FreeBitmap();
        return image.Fail("PCX: 内存不足");
    }
    if (header.horizontalDpi && header.verticalDpi) image.SetResolution(header.horizontalDpi, header.verticalDpi);

    if (depth <= 8) {
        RgbQuad* palette = image.Palette();
        const uint32_t entries = image.PaletteEntries();
        if (depth == 1) {
            // A monochrome file's header palette is not reliably filled in by
            // its writers; 0 is black and 1 is white, as on the screens the
            // format was made for.
            palette[0] = RgbQuad{0, 0, 0, 0};
            palette[1] = RgbQuad{255, 255, 255, 0};
        } else if (trailerPalette) {
            for (uint32_t i = 0; i < 256; ++i) {
                const uint8_t* rgb = trailerPalette + 3 * i;
                palette[i] = RgbQuad{rgb[2], rgb[1], rgb[0], 0};
            }
        } else {
            const uint32_t used = 1u << (header.bitsPerPixel * header.planes);
            for (uint32_t i = 0; i < used && i < 16 && i < entries; ++i) {
                const uint8_t* rgb = header.headerPalette + 3 * i;
                palette[i] = RgbQuad{rgb[2], rgb[1], rgb[0], 0};
            }
        }
    }

    RunLengthDecoder decoder(bytes + kHeaderSize, dataEnd - kHeaderSize);
    uint8_t* alpha = image.Alpha();
    const size_t planeBytes = header.bytesPerLine;
    for (uint32_t y = 0; y < height; ++y) {
        if (!decoder.Fill(line.data(), lineBytes)) {
            image.FreeBitmap();
            return image.Fail("PCX: RLE 数据不完整");
        }
        uint8_t* out = image.TopDownRow(y);
        switch (layout) {
            case Layout::kPackedIndex:
                if (header.bitsPerPixel == 2) {
                    // Stored at four bits: each 2-bit index becomes a nibble.
                    for (uint32_t x = 0; x < width; ++x) {
                        const uint8_t index = (line[x / 4] >> (6 - 2 * (x % 4))) & 3;
                        if (x & 1) out[x / 2] = uint8_t(out[x / 2] | index);
                        else out[x / 2] = uint8_t(index << 4);
                    }
                } else {
                    for (size_t i = 0; i < (uint64_t(width) * depth + 7) / 8; ++i) out[i] = line[i];
                }
                break;
            case Layout::kPlanarIndex:
                if (header.planes == 1) {
                    for (size_t i = 0; i < (width + 7) / 8; ++i) out[i] = line[i];
                    break;
                }
                // Plane p gives bit p of each pixel's index.
                for (uint32_t x = 0; x < width; ++x) {
                    uint8_t index = 0;
                    for (uint8_t plane = 0; plane < header.planes; ++plane) {
                        index |= uint8_t(((line[plane * planeBytes + x / 8] >> (7 - x % 8)) & 1) << plane);
                    }
                    if (x & 1) out[x / 2] = uint8_t(out[x / 2] | index);
                    else out[x / 2] = uint8_t(index << 4);
                }
                break;
            case Layout::kRgb:
            case Layout::kRgba:
                for (uint32_t x = 0; x < width; ++x) {
                    out[3 * x] = line[2 * planeBytes + x];
                    out[3 * x + 1] = line[planeBytes + x];
                    out[3 * x + 2] = line[x];
                }
                if (alpha) {
                    uint8_t* alphaRow = alpha + size_t(height - 1 - y) * width;
                    for (uint32_t x = 0; x < width; ++x) alphaRow[x] = line[3 * planeBytes + x];
                }
                break;
        }
    }
    image.settings.formatCode = IMAGE_FORMAT_PCX;
    return true;
}

}  // namespace imaging::pcx

#include "imaging/codecs/pgx.h"

namespace imaging::pgx {

namespace {

bool IsSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void SkipSpaces(ByteSource source, size_t& at) {
    while (at < source.size && IsSpace(source.data[at])) ++at;
}

bool ReadNumber(ByteSource source, size_t& at, uint32_t& value) {
    SkipSpaces(source, at);
    uint64_t result = 0;
    const size_t start = at;
    while (at < source.size && source.data[at] >= '0' && source.data[at] <= '9') {
        result = result * 10 + (source.data[at] - '0');
        if (result > 0xFFFFFFFFu) return false;
        ++at;
    }
    value = static_cast<uint32_t>(result);
    return at != start;
}

}  // namespace

// "PG", the byte order ("ML" big-endian, "LM" little-endian), an optional
// sign ('+' unsigned, '-' signed), the bit depth, the width and the height,
// then one line end and the samples, each in (depth + 7) / 8 bytes.
bool Read(ByteSource source, Image& image) {
    const uint8_t* data = source.data;
    if (source.size < 6 || data[0] != 'P' || data[1] != 'G' || !IsSpace(data[2])) {
        return image.Fail("PGX: 不是 PGX 文件");
    }
    size_t at = 2;
    SkipSpaces(source, at);
    if (source.size - at < 2) return image.Fail("PGX: 文件头无效");
    bool bigEndian = false;
    if (data[at] == 'M' && data[at + 1] == 'L') bigEndian = true;
    else if (!(data[at] == 'L' && data[at + 1] == 'M')) return image.Fail("PGX: 字节序无效");
    at += 2;
    SkipSpaces(source, at);
    bool isSigned = false;
    if (at < source.size && (data[at] == '+' || data[at] == '-')) isSigned = data[at++] == '-';
    uint32_t depth = 0, width = 0, height = 0;
    if (!ReadNumber(source, at, depth) || !ReadNumber(source, at, width) || !ReadNumber(source, at, height)) {
        return image.Fail("PGX: 文件头无效");
    }
    if (depth < 1 || depth > 16) return image.Fail("PGX: 不支持的位深");
    // One line end (or a single white-space byte) separates the header from the samples.
    if (source.size - at >= 2 && data[at] == '\r' && data[at + 1] == '\n') at += 2;
    else if (at < source.size && IsSpace(data[at])) ++at;
    else return image.Fail("PGX: 文件头无效");
    if (!DimensionsAllowed(width, height, 8)) return image.Fail("PGX: 图像尺寸无效或过大");
    const size_t sampleBytes = depth > 8 ? 2 : 1;
    if (uint64_t(width) * height * sampleBytes > source.size - at) return image.Fail("PGX: 像素数据不完整");
    if (!image.Create(width, height, 8)) return false;
    image.SetGrayPalette();

    // Signed samples are offset by half the range so that the most negative
    // value is black; both are then spread over 0..255.
    const uint32_t maximum = (1u << depth) - 1;
    const uint32_t signBit = 1u << (depth - 1);
    const uint8_t* in = data + at;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* out = image.TopDownRow(y);
        for (uint32_t x = 0; x < width; ++x, in += sampleBytes) {
            uint32_t raw = sampleBytes == 1 ? in[0] : bigEndian ? (in[0] << 8 | in[1]) : (in[1] << 8 | in[0]);
            raw &= maximum;
            // Two's complement within `depth` bits, moved up by the offset.
            const uint32_t level = isSigned ? (raw ^ signBit) : raw;
            out[x] = static_cast<uint8_t>((uint64_t(level) * 255 + maximum / 2) / maximum);
        }
    }
    image.settings.formatCode = IMAGE_FORMAT_PGX;
    return true;
}

}  // namespace imaging::pgx

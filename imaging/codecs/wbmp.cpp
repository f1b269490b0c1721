#include "imaging/codecs/wbmp.h"

#include <cstring>

namespace imaging::wbmp {

namespace {

// A multi-byte integer: seven bits per byte, most significant first, the top
// bit set on every byte but the last. Five bytes cover 32 bits.
bool ReadMultiByte(ByteReader& reader, uint32_t& value) {
    uint64_t result = 0;
    for (int i = 0; i < 5; ++i) {
        const uint8_t byte = reader.U8();
        if (!reader.ok()) return false;
        result = result << 7 | (byte & 0x7F);
        if (!(byte & 0x80)) {
            if (result > 0xFFFFFFFFu) return false;
            value = static_cast<uint32_t>(result);
            return true;
        }
    }
    return false;
}

}  // namespace

bool Read(ByteSource source, Image& image) {
    // Type 0 (the only one defined: no compression, 1 bit) with a fixed
    // header field of 0, which leaves no room for extension headers.
    ByteReader reader(source);
    uint32_t type = 1, width = 0, height = 0;
    if (!ReadMultiByte(reader, type) || type != 0) return image.Fail("WBMP: 不是类型 0");
    if (reader.U8() != 0 || !reader.ok()) return image.Fail("WBMP: 文件头无效");
    if (!ReadMultiByte(reader, width) || !ReadMultiByte(reader, height)) return image.Fail("WBMP: 文件头无效");
    if (!DimensionsAllowed(width, height, 1)) return image.Fail("WBMP: 图像尺寸无效或过大");
    // Nothing marks a WBMP but its header, so the rows, each padded to a
    // byte, must fill the rest of the file exactly.
    const uint64_t rowBytes = (uint64_t(width) + 7) / 8;
    if (rowBytes * height != reader.remaining()) return image.Fail("WBMP: 数据长度不符");
    if (!image.Create(width, height, 1)) return false;
    RgbQuad* palette = image.Palette();
    palette[0] = RgbQuad{0, 0, 0, 0};
    palette[1] = RgbQuad{255, 255, 255, 0};  // 1 is white
    const uint8_t* rows = reader.current();
    for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(image.TopDownRow(y), rows + rowBytes * y, static_cast<size_t>(rowBytes));
    }
    image.settings.formatCode = IMAGE_FORMAT_WBMP;
    return true;
}

}  // namespace imaging::wbmp

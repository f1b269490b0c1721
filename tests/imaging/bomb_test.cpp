// Small files that declare enormous pictures are refused before any large
// allocation (under AddressSanitizer a huge allocation would abort the test).
#include <gtest/gtest.h>
#include <zlib.h>

#include "imaging/image.h"
#include "imaging/image_object.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Append(Bytes& bytes, std::initializer_list<uint8_t> more) {
    bytes.insert(bytes.end(), more);
}
void Be32(Bytes& bytes, uint32_t value) {
    Append(bytes, {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)});
}
void Le32(Bytes& bytes, uint32_t value) {
    Append(bytes, {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)});
}
void Le16(Bytes& bytes, uint16_t value) {
    Append(bytes, {uint8_t(value), uint8_t(value >> 8)});
}
void Text(Bytes& bytes, const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
}
void Fill(Bytes& bytes, size_t count, uint8_t value = 0) {
    bytes.insert(bytes.end(), count, value);
}

void PngChunk(Bytes& bytes, const char* type, const Bytes& data) {
    Be32(bytes, uint32_t(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    bytes.insert(bytes.end(), typed.begin(), typed.end());
    Be32(bytes, uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
}

constexpr uint32_t kHuge = 100000;

Bytes BmpBomb() {
    Bytes b;
    Text(b, "BM");
    Le32(b, 0);
    Le32(b, 0);
    Le32(b, 54 + 8);
    Le32(b, 40);
    Le32(b, kHuge);
    Le32(b, kHuge);
    Le16(b, 1);
    Le16(b, 8);
    Le32(b, 1);  // RLE8: a tiny file may declare any size
    Fill(b, 20);
    Fill(b, 8);
    Append(b, {0, 1});
    return b;
}

Bytes PngBomb() {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    Be32(header, kHuge);
    Be32(header, kHuge);
    Append(header, {8, 2, 0, 0, 0});
    PngChunk(b, "IHDR", header);
    const Bytes row(64, 0);
    Bytes compressed(128);
    uLongf size = compressed.size();
    compress(compressed.data(), &size, row.data(), row.size());
    compressed.resize(size);
    PngChunk(b, "IDAT", compressed);
    PngChunk(b, "IEND", {});
    return b;
}

Bytes JpegBomb() {
    // SOI, a baseline SOF0 of 65535 x 65535 with three components, then EOI.
    Bytes b = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x03,
               0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9};
    return b;
}

Bytes GifBomb() {
    Bytes b;
    Text(b, "GIF89a");
    Le16(b, 65535);
    Le16(b, 65535);
    Append(b, {0x80, 0, 0, 0, 0, 0, 255, 255, 255});
    Append(b, {0x2C});
    Le16(b, 0);
    Le16(b, 0);
    Le16(b, 65535);
    Le16(b, 65535);
    Append(b, {0x00, 0x02, 0x02, 0x4C, 0x01, 0x00, 0x3B});
    return b;
}

Bytes IcoBomb() {
    Bytes b;
    Le16(b, 0);
    Le16(b, 1);
    Le16(b, 1);
    Append(b, {0, 0, 0, 0});
    Le16(b, 1);
    Le16(b, 24);
    Le32(b, 40);
    Le32(b, 22);
    Le32(b, 40);
    Le32(b, kHuge);
    Le32(b, 2 * kHuge);
    Le16(b, 1);
    Le16(b, 24);
    Fill(b, 24);
    return b;
}

Bytes TiffBomb() {
    Bytes b = {'I', 'I', 42, 0};
    Le32(b, 8);
    const std::pair<uint16_t, uint32_t> entries[] = {
        {256, kHuge}, {257, kHuge}, {258, 8}, {259, 1}, {262, 1}, {273, 200}, {277, 1}, {278, kHuge}, {279, 100}};
    Le16(b, uint16_t(std::size(entries)));
    for (const auto& [tag, value] : entries) {
        Le16(b, tag);
        Le16(b, 4);  // LONG
        Le32(b, 1);
        Le32(b, value);
    }
    Le32(b, 0);
    Fill(b, 200 + 100 - b.size());
    return b;
}

Bytes TgaBomb() {
    Bytes b = {0, 0, 10};  // no ID, no colour map, run-length true-colour
    Fill(b, 5);
    Le16(b, 0);
    Le16(b, 0);
    Le16(b, 65535);
    Le16(b, 65535);
    Append(b, {24, 0x20});
    for (int i = 0; i < 40; ++i) Append(b, {0xFF, 1, 2, 3});
    return b;
}

Bytes PcxBomb() {
    Bytes b = {0x0A, 5, 1, 8};
    Le16(b, 0);
    Le16(b, 0);
    Le16(b, 65534);
    Le16(b, 65534);
    Le16(b, 72);
    Le16(b, 72);
    Fill(b, 48);
    Append(b, {0, 3});
    Le16(b, 65535);
    Le16(b, 1);
    Fill(b, 58);
    Fill(b, 64, 0xC1);
    return b;
}

Bytes WbmpBomb() {
    // Type 0, fixed header 0, then 100000 in 7-bit groups for width and height.
    return {0, 0, 0x86, 0x8D, 0x20, 0x86, 0x8D, 0x20, 0, 0, 0};
}

Bytes Jp2Bomb() {
    // A raw code stream: SOC, then SIZ of 100000 x 100000 with one component.
    Bytes b = {0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x29, 0x00, 0x00};
    Be32(b, kHuge);
    Be32(b, kHuge);
    Be32(b, 0);
    Be32(b, 0);
    Be32(b, kHuge);
    Be32(b, kHuge);
    Be32(b, 0);
    Be32(b, 0);
    Append(b, {0x00, 0x01, 0x07, 0x01, 0x01});
    Append(b, {0xFF, 0xD9});
    return b;
}

Bytes TextBomb(const std::string& header) {
    Bytes b;
    Text(b, header);
    Fill(b, 64);
    return b;
}

Bytes SunRasterBomb() {
    Bytes b;
    Be32(b, 0x59A66A95);
    Be32(b, kHuge);
    Be32(b, kHuge);
    Be32(b, 24);
    Be32(b, 0);
    Be32(b, 2);  // byte-encoded
    Be32(b, 0);
    Be32(b, 0);
    for (int i = 0; i < 20; ++i) Append(b, {0x80, 0xFF, 0x01});
    return b;
}

TEST(DecompressionBombs, EveryFormatRefusesAHugeDeclaredPicture) {
    const std::pair<const char*, Bytes> cases[] = {
        {"BMP", BmpBomb()},
        {"JPEG", JpegBomb()},
        {"ICO", IcoBomb()},
        {"GIF", GifBomb()},
        {"PNG", PngBomb()},
        {"TIFF", TiffBomb()},
        {"TGA", TgaBomb()},
        {"PCX", PcxBomb()},
        {"WBMP", WbmpBomb()},
        {"J2K", Jp2Bomb()},
        {"PGX", TextBomb("PG ML + 8 100000 100000\n")},
        {"PPM", TextBomb("P6\n100000 100000\n255\n")},
        {"PBM", TextBomb("P4\n100000 100000\n")},
        {"Sun raster", SunRasterBomb()},
    };
    for (const auto& [format, bytes] : cases) {
        imaging::Image image;
        const bool accepted = imaging::DecodeBytes(bytes.data(), bytes.size(), image);
        // Some formats' pictures fit the bound (GIF, TGA, PCX are at most 65535 a side):
        // those may be accepted only with a bitmap that their own data filled.
        if (accepted) {
            EXPECT_TRUE(imaging::DimensionsAllowed(image.Width(), image.Height(), image.BitsPerPixel())) << format;
        }
        EXPECT_LE(image.DibSize(), size_t(1) << 32) << format;
    }
}

}  // namespace

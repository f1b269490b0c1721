// Small files that declare enormous pictures are refused before any large
// allocation (under AddressSanitizer a huge allocation would abort the test),
// and files whose header declares a picture the size rules allow but whose
// data stops at once cost memory for what their data filled, not their size.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>

#include "imaging/image.h"
#include "imaging/image_object.h"
#include "support/test_support.h"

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

// A PNG of the given header whose one IDAT holds a single row of zeros.
Bytes PngWithOneRow(uint32_t width, uint32_t height, uint8_t colourType, uint8_t interlace, size_t rowBytes) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    Be32(header, width);
    Be32(header, height);
    Append(header, {8, colourType, 0, 0, interlace});
    PngChunk(b, "IHDR", header);
    const Bytes row(rowBytes, 0);
    Bytes compressed(rowBytes + 64);
    uLongf size = compressed.size();
    compress(compressed.data(), &size, row.data(), row.size());
    compressed.resize(size);
    PngChunk(b, "IDAT", compressed);
    PngChunk(b, "IEND", {});
    return b;
}

Bytes PngBomb() {
    return PngWithOneRow(kHuge, kHuge, 2, 0, 64);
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

// An icon of one DIB entry: its info header (height doubled for the AND
// mask) and palette, and no pixels.
Bytes IcoOfOneDib(uint16_t bitCount, uint32_t width, uint32_t doubledHeight) {
    const uint32_t paletteBytes = bitCount <= 8 ? 4u << bitCount : 0;
    Bytes b;
    Le16(b, 0);
    Le16(b, 1);
    Le16(b, 1);
    Append(b, {0, 0, 0, 0});
    Le16(b, 1);
    Le16(b, bitCount);
    Le32(b, 40 + paletteBytes);
    Le32(b, 22);
    Le32(b, 40);
    Le32(b, width);
    Le32(b, doubledHeight);
    Le16(b, 1);
    Le16(b, bitCount);
    Fill(b, 24);
    Fill(b, paletteBytes);
    return b;
}

Bytes IcoBomb() {
    return IcoOfOneDib(24, kHuge, 2 * kHuge);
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

// ---- headers of pictures the size rules allow, with no data behind them ----

// 4093 pixels of 8 bits need 3 bytes of padding per row, so a bitmap made by
// clearing every row's padding would touch each of its 4 GB of pages.
constexpr uint32_t kPaddedWidth = 4093;
constexpr uint32_t kManyRows = 1000000;

Bytes PngHeaderOnly(uint8_t colourType, uint8_t interlace, uint32_t height) {
    return PngWithOneRow(kPaddedWidth, height, colourType, interlace, 3);
}

// One strip of uncompressed 8-bit samples that would start at the end of the file.
Bytes TiffHeaderOnly(uint16_t samplesPerPixel) {
    std::vector<std::pair<uint16_t, uint32_t>> entries = {
        {256, kPaddedWidth}, {257, kManyRows}, {258, 8}, {259, 1}, {262, 1}, {273, 0}, {277, samplesPerPixel},
        {278, kManyRows},    {279, kPaddedWidth * kManyRows * samplesPerPixel}};
    if (samplesPerPixel == 2) entries.push_back({338, 2});  // ExtraSamples: unassociated alpha
    Bytes b = {'I', 'I', 42, 0};
    Le32(b, 8);
    Le16(b, uint16_t(entries.size()));
    const uint32_t end = uint32_t(8 + 2 + 12 * entries.size() + 4);
    for (const auto& [tag, value] : entries) {
        Le16(b, tag);
        Le16(b, 4);  // LONG
        Le32(b, 1);
        Le32(b, tag == 273 ? end : value);
    }
    Le32(b, 0);
    return b;
}

// A little-endian TIFF of one IFD of LONG entries; an entry of several
// values keeps them after the IFD, and kAtEnd stands for the file's size:
// a strip or tile there starts where the file ends.
constexpr uint32_t kAtEnd = 0xFFFFFFFF;
Bytes TiffOfLongs(const std::vector<std::pair<uint16_t, std::vector<uint32_t>>>& entries) {
    const uint32_t arraysAt = uint32_t(8 + 2 + 12 * entries.size() + 4);
    uint32_t end = arraysAt;
    for (const auto& entry : entries) end += entry.second.size() > 1 ? uint32_t(4 * entry.second.size()) : 0;
    auto value = [end](uint32_t v) { return v == kAtEnd ? end : v; };
    Bytes b = {'I', 'I', 42, 0};
    Le32(b, 8);
    Le16(b, uint16_t(entries.size()));
    uint32_t nextArray = arraysAt;
    for (const auto& [tag, values] : entries) {
        Le16(b, tag);
        Le16(b, 4);  // LONG
        Le32(b, uint32_t(values.size()));
        if (values.size() == 1) {
            Le32(b, value(values[0]));
        } else {
            Le32(b, nextArray);
            nextArray += uint32_t(4 * values.size());
        }
    }
    Le32(b, 0);
    for (const auto& entry : entries) {
        if (entry.second.size() > 1) {
            for (uint32_t v : entry.second) Le32(b, value(v));
        }
    }
    return b;
}

// The layouts that are not read a scanline at a time, each with its data
// past the end of the file: a JBIG bilevel page of 100000 x 40000 in one
// strip, a planar RGB 13000 x 13000 (a strip per plane), an RGB page of one
// 8192 x 8192 tile.
Bytes TiffJbigHeaderOnly() {
    return TiffOfLongs({{256, {100000}}, {257, {40000}}, {258, {1}}, {259, {34661}}, {262, {0}}, {273, {kAtEnd}},
                        {277, {1}}, {278, {40000}}, {279, {1000}}});
}
Bytes TiffPlanarHeaderOnly() {
    return TiffOfLongs({{256, {13000}},
                        {257, {13000}},
                        {258, {8, 8, 8}},
                        {259, {1}},
                        {262, {2}},
                        {273, {kAtEnd, kAtEnd, kAtEnd}},
                        {277, {3}},
                        {278, {13000}},
                        {279, {169000000, 169000000, 169000000}},
                        {284, {2}}});
}
Bytes TiffTiledHeaderOnly() {
    return TiffOfLongs({{256, {8192}},
                        {257, {8192}},
                        {258, {8, 8, 8}},
                        {259, {1}},
                        {262, {2}},
                        {277, {3}},
                        {322, {8192}},
                        {323, {8192}},
                        {324, {kAtEnd}},
                        {325, {201326592}}});
}

// A 16 x 16 JPEG of the given coding whose frame says 20000 x 20000, cut
// after its first scan's data: the data ends after that scan's first
// blocks. Progressive, its coefficient buffers
// alone would take 2.4 GB. (An arithmetic-coded scan followed by the next
// scan's markers is whole, however short: its coder supplies zeros.)
Bytes JpegHeaderOnly(bool progressive, bool arithmetic) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = info.image_height = 16;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    if (progressive) jpeg_simple_progression(&info);
    info.arith_code = arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    uint8_t row[16 * 3];
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t i = 0; i < sizeof row; ++i) row[i] = uint8_t(i * 5 + y * 16);
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    Bytes b(buffer, buffer + size - 2);  // no EOI
    jpeg_destroy_compress(&info);
    std::free(buffer);
    // The first marker after the first scan's data (entropy data stuffs every FF).
    size_t at = 2;
    while (at + 3 < b.size() && !(b[at] == 0xFF && b[at + 1] == 0xDA)) at += 2 + (b[at + 2] << 8 | b[at + 3]);
    for (at += 2 + (b[at + 2] << 8 | b[at + 3]); at + 1 < b.size(); ++at) {
        if (b[at] == 0xFF && b[at + 1] != 0 && (b[at + 1] < 0xD0 || b[at + 1] > 0xD7)) break;
    }
    b.resize(at);
    for (size_t at = 2; at + 9 < b.size(); ++at) {
        if (b[at] == 0xFF && b[at + 1] >= 0xC0 && b[at + 1] <= 0xCB && b[at + 1] != 0xC4 && b[at + 1] != 0xC8) {
            b[at + 5] = 20000 >> 8, b[at + 6] = 20000 & 0xFF, b[at + 7] = 20000 >> 8, b[at + 8] = 20000 & 0xFF;
            break;
        }
    }
    return b;
}

// SOC, SIZ of 16000 x 16000 with one 8-bit component in one tile, COD, QCD, EOC.
Bytes J2kHeaderOnly() {
    Bytes b = {0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x29, 0x00, 0x00};
    for (uint32_t value : {16000u, 16000u, 0u, 0u, 16000u, 16000u, 0u, 0u}) Be32(b, value);
    Append(b, {0x00, 0x01, 0x07, 0x01, 0x01});
    Append(b, {0xFF, 0x52, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0x04, 0x04, 0x00, 0x01});
    Append(b, {0xFF, 0x5C, 0x00, 0x13, 0x40});
    Fill(b, 16, 0x48);
    Append(b, {0xFF, 0xD9});
    return b;
}

Bytes IcoHeaderOnly() {
    return IcoOfOneDib(8, kPaddedWidth, 2 * kManyRows);
}

// RLE8 at 50000 x 50000 whose codes stop (`endOfBitmap`: say so at once).
Bytes BmpRunLengthHeaderOnly(bool endOfBitmap) {
    Bytes b = BmpBomb();
    b.resize(b.size() - 10);
    Append(b, {0, 0, 0, 0, 0, 0, 0, 0});
    for (size_t at : {18, 22}) b[at] = 0x50, b[at + 1] = 0xC3, b[at + 2] = 0, b[at + 3] = 0;
    if (endOfBitmap) Append(b, {0, 1});
    else Append(b, {2, 7});
    return b;
}

Bytes TgaHeaderOnly(uint8_t imageType) {
    Bytes b = {0, 0, imageType};
    Fill(b, 5);
    Le16(b, 0);
    Le16(b, 0);
    Le16(b, 65535);
    Le16(b, 65535);
    Append(b, {8, 0x20});
    Append(b, {0x81, 0});
    return b;
}

Bytes SunRasterHeaderOnly(uint32_t type) {
    Bytes b;
    for (uint32_t value : {0x59A66A95u, 16000u, 16000u, 8u, 0u, type, 0u, 0u}) Be32(b, value);
    Append(b, {0x80, 0xFF, 0x01});
    return b;
}

// A placeable metafile of 32767 x 32767 units at one unit per inch, with no records.
Bytes WmfHeaderOnly() {
    Bytes b;
    Le32(b, 0x9AC6CDD7);
    for (uint16_t word : {0, 0, 0, 32767, 32767, 1, 0, 0}) Le16(b, word);
    uint16_t checksum = 0;
    for (size_t i = 0; i < 20; i += 2) checksum ^= uint16_t(b[i] | b[i + 1] << 8);
    Le16(b, checksum);
    for (uint16_t word : {1, 9, 0x0300, 12, 0, 0, 0, 3, 0, 3, 0, 0}) Le16(b, word);
    return b;
}

// A placeable metafile of 64 x 48 units, one unit a pixel, that draws a
// line with a pen 38250 units wide (style 0xA659): a player that stamped
// the pen's size at every point would take gigabytes and never finish.
Bytes WmfWidePen() {
    Bytes b;
    Le32(b, 0x9AC6CDD7);
    for (uint16_t word : {0, 0, 0, 64, 48, 96, 0, 0}) Le16(b, word);
    uint16_t checksum = 0;
    for (size_t i = 0; i < 20; i += 2) checksum ^= uint16_t(b[i] | b[i + 1] << 8);
    Le16(b, checksum);
    const uint16_t records[] = {8, 0, 0x02FA, 0xA659, 38250, 0, 0, 0,  // CreatePenIndirect
                                4, 0, 0x012D, 0,                       // SelectObject 0
                                5, 0, 0x0214, 10, 4,                   // MoveTo 4, 10
                                5, 0, 0x0213, 40, 60,                  // LineTo 60, 40
                                3, 0, 0};                              // the end
    // METAHEADER: memory metafile of version 3, its size in words, one object.
    for (uint16_t word : {1, 9, 0x0300}) Le16(b, word);
    Le32(b, uint32_t(9 + std::size(records)));
    Le16(b, 1);
    Le32(b, 8);
    Le16(b, 0);
    for (uint16_t word : records) Le16(b, word);
    return b;
}

struct HeaderOnlyCase {
    const char* format;
    Bytes bytes;
    bool mayBeAccepted = false;  // the data itself says the rest is background
};

std::vector<HeaderOnlyCase> HeaderOnlyCases() {
    return {
        {"BMP RLE8, codes end", BmpRunLengthHeaderOnly(false)},
        {"BMP RLE8, end of bitmap at once", BmpRunLengthHeaderOnly(true), true},
        {"JPEG baseline", JpegHeaderOnly(false, false)},
        {"JPEG progressive", JpegHeaderOnly(true, false)},
        {"JPEG arithmetic", JpegHeaderOnly(false, true)},
        {"JPEG arithmetic progressive", JpegHeaderOnly(true, true)},
        {"ICO", IcoHeaderOnly()},
        {"GIF", GifBomb()},
        {"PNG grey", PngHeaderOnly(0, 0, kManyRows)},
        {"PNG grey, interlaced", PngHeaderOnly(0, 1, kManyRows)},
        {"PNG grey and alpha", PngHeaderOnly(4, 0, kManyRows)},
        {"PNG grey and alpha, interlaced", PngHeaderOnly(4, 1, kManyRows / 2)},
        {"TIFF grey", TiffHeaderOnly(1)},
        {"TIFF grey and alpha", TiffHeaderOnly(2)},
        {"TIFF JBIG", TiffJbigHeaderOnly()},
        {"TIFF planar RGB", TiffPlanarHeaderOnly()},
        {"TIFF tiled RGB", TiffTiledHeaderOnly()},
        {"TGA raw", TgaHeaderOnly(3)},
        {"TGA run-length", TgaHeaderOnly(11)},
        {"PCX", PcxBomb()},
        {"WBMP", {0, 0, 0x83, 0xFF, 0x7F, 0x83, 0xFF, 0x7F, 0, 0}},
        {"WMF", WmfHeaderOnly(), true},
        {"WMF, a pen 38250 units wide", WmfWidePen(), true},
        {"J2K", J2kHeaderOnly()},
        {"PGX", TextBomb("PG ML + 8 16000 16000\n")},
        {"PGM", TextBomb("P5\n16000 16000\n255\n")},
        {"PBM", TextBomb("P4\n65535 65535\n")},
        {"PPM ASCII", TextBomb("P3\n16000 16000\n255\n")},
        {"MIF", TextBomb("MIF\ncomponent tlx=0 tly=0 sampperx=1 samppery=1 width=16000 height=16000 prec=8 sgnd=0\n"
                         "end\nP5\n16000 16000\n255\n")},
        {"Sun raster", SunRasterHeaderOnly(1)},
        {"Sun raster byte-encoded", SunRasterHeaderOnly(2)},
    };
}

TEST(DecompressionBombs, AHeaderWithoutItsDataIsRefused) {
    for (const HeaderOnlyCase& c : HeaderOnlyCases()) {
        imaging::Image image;
        const bool accepted = imaging::DecodeBytes(c.bytes.data(), c.bytes.size(), image);
        if (!c.mayBeAccepted) {
            EXPECT_FALSE(accepted) << c.format;
        }
        EXPECT_EQ(accepted, image.IsValid()) << c.format;
    }
}

// A page of the bitmap costs memory once something writes to it: a reader
// that stops at the missing data must not have written (or cleared) the rest.
#if defined(__SANITIZE_ADDRESS__)
#define IMGBATCH_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IMGBATCH_ADDRESS_SANITIZER 1
#endif
#endif

TEST(DecompressionBombs, AHeaderWithoutItsDataCostsLittleMemory) {
#ifdef IMGBATCH_ADDRESS_SANITIZER
    // The sanitizer's shadow of a 4 GB block is 512 MB of its own; a reader
    // that touched the block itself would still cost several times this.
    constexpr int64_t kBound = int64_t(800) << 20;
#else
    constexpr int64_t kBound = int64_t(200) << 20;
#endif
    for (const HeaderOnlyCase& c : HeaderOnlyCases()) {
        const int64_t grown = testing_support::PeakMemoryGrowth([&] {
            imaging::Image image;
            imaging::DecodeBytes(c.bytes.data(), c.bytes.size(), image);
        });
        if (grown < 0) GTEST_SKIP() << "peak memory is not measured on this system";
        EXPECT_LT(grown, kBound) << c.format << ": " << (grown >> 20) << " MB";
    }
}

}  // namespace

// ---- today's formats: WebP, HEIF, AVIF, JPEG XL ----

namespace modern_bombs {

using Bytes = std::vector<uint8_t>;

// RIFF/WEBP with one VP8L chunk: the signature byte, 14-bit width - 1 and
// height - 1, no alpha, version 0, and then `dataBytes` zeros of image data.
Bytes WebpLossless(uint32_t width, uint32_t height, size_t dataBytes) {
    const uint32_t bits = (width - 1) | (height - 1) << 14;
    Bytes chunk = {0x2F, uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
    chunk.insert(chunk.end(), dataBytes, 0);
    if (chunk.size() % 2) chunk.push_back(0);
    Bytes b = {'R', 'I', 'F', 'F'};
    Le32(b, uint32_t(4 + 8 + chunk.size()));
    Text(b, "WEBPVP8L");
    Le32(b, uint32_t(chunk.size()));
    b.insert(b.end(), chunk.begin(), chunk.end());
    return b;
}

// A fixture of tests/fixtures/modern whose ispe boxes all say width x height.
Bytes WithIspe(const char* fixture, uint32_t width, uint32_t height) {
    Bytes b = testing_support::ReadBytes(testing_support::SourceDirectory() + "/tests/fixtures/modern/" + fixture);
    for (size_t at = 0; at + 16 <= b.size(); ++at) {
        if (std::memcmp(&b[at], "ispe", 4) != 0) continue;
        for (int i = 0; i < 4; ++i) b[at + 8 + i] = uint8_t(width >> (24 - 8 * i));
        for (int i = 0; i < 4; ++i) b[at + 12 + i] = uint8_t(height >> (24 - 8 * i));
    }
    return b;
}

// A bare JPEG XL code stream that stops after its size header: FF 0A, then
// (least significant bit first) not small, height - 1 in 18 bits, ratio 0,
// width - 1 in 18 bits, and default metadata.
Bytes JxlSizeHeaderOnly(uint32_t width, uint32_t height) {
    Bytes b = {0xFF, 0x0A};
    uint64_t bits = 0;
    int count = 0;
    auto put = [&](uint64_t value, int n) {
        bits |= value << count;
        count += n;
    };
    put(0, 1);
    put(2, 2);
    put(height - 1, 18);
    put(0, 3);
    put(2, 2);
    put(width - 1, 18);
    put(1, 1);
    for (int i = 0; i < (count + 7) / 8; ++i) b.push_back(uint8_t(bits >> (8 * i)));
    return b;
}

struct Case {
    const char* format;
    Bytes bytes;
    bool mayBeAccepted = false;
};

std::vector<Case> HugeCases() {
    return {
        {"WebP 16383 x 16383, no data", WebpLossless(16383, 16383, 2)},
        {"HEIF ispe 100000 x 100000", WithIspe("heic-rgb.heic", 100000, 100000)},
        {"AVIF ispe 100000 x 100000", WithIspe("avif-rgb.avif", 100000, 100000)},
        {"JPEG XL 100000 x 100000", JxlSizeHeaderOnly(100000, 100000)},
    };
}

// Sizes the depth rule allows, behind data that stops at once (or, for HEIF
// and AVIF, a small coded picture that the declared size does not match).
std::vector<Case> HeaderOnlyCases() {
    return {
        {"WebP lossless 16383 x 16383", WebpLossless(16383, 16383, 40)},
        {"HEIF ispe 16000 x 16000", WithIspe("heic-rgb.heic", 16000, 16000), true},
        {"AVIF ispe 16000 x 16000", WithIspe("avif-rgb.avif", 16000, 16000), true},
        {"JPEG XL 16000 x 16000", JxlSizeHeaderOnly(16000, 16000)},
    };
}

TEST(DecompressionBombs, TodaysFormatsRefuseAHugeDeclaredPicture) {
    for (const Case& c : HugeCases()) {
        imaging::Image image;
        EXPECT_FALSE(imaging::DecodeBytes(c.bytes.data(), c.bytes.size(), image)) << c.format;
        EXPECT_FALSE(image.IsValid()) << c.format;
    }
}

TEST(DecompressionBombs, TodaysFormatsRefuseAHeaderWithoutItsDataAtLittleCost) {
#ifdef IMGBATCH_ADDRESS_SANITIZER
    constexpr int64_t kBound = int64_t(800) << 20;
#else
    constexpr int64_t kBound = int64_t(200) << 20;
#endif
    for (const Case& c : HeaderOnlyCases()) {
        imaging::Image image;
        const bool accepted = imaging::DecodeBytes(c.bytes.data(), c.bytes.size(), image);
        if (!c.mayBeAccepted) {
            EXPECT_FALSE(accepted) << c.format;
        }
        if (accepted) {
            EXPECT_LT(uint64_t(image.Width()) * image.Height(), uint64_t(1) << 20) << c.format;
        }
        const int64_t grown = testing_support::PeakMemoryGrowth([&] {
            imaging::Image again;
            imaging::DecodeBytes(c.bytes.data(), c.bytes.size(), again);
        });
        if (grown < 0) GTEST_SKIP() << "peak memory is not measured on this system";
        EXPECT_LT(grown, kBound) << c.format << ": " << (grown >> 20) << " MB";
    }
}

}  // namespace modern_bombs

namespace canvas_bombs {

// Small files of tests/fixtures/faults whose declared canvas, grid or tiles
// far outweigh their data: each is refused, or read at a peak of memory
// within a few times the bitmap the picture legally needs, and all under an
// address limit of 4 GB, so that a library that ends the process on a failed
// allocation fails the row instead of taking the machine's memory.
struct CanvasCase {
    const char* file;
    bool reads;
    uint64_t bitmapBytes;  // what the picture's bitmap and alpha layer take when read
};

constexpr uint64_t kMiB = uint64_t(1) << 20;
const CanvasCase kCanvasCases[] = {
    {"jxl-canvas-16000.jxl", true, uint64_t(16000) * 16000},
    {"jxl-canvas-20000.jxl", false, 0},
    {"jxl-canvas-40000.jxl", false, 0},
    {"webp-canvas-16383.webp", true, uint64_t(16384) * 16383 * 4},
    {"webp-canvas-40x8323102.webp", false, 0},
    {"j2k-tiles-past-the-data.j2k", false, 0},
    {"heic-grid-repeated-tile.heic", false, 0},
    {"heic-grid-canvas-past-ispe.heic", false, 0},
    {"heic-grid-canvas-duplicate-id.heic", false, 0},
};

TEST(DecompressionBombs, AHugeCanvasOfLittleDataCostsAFewTimesItsBitmap) {
    for (const CanvasCase& c : kCanvasCases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> bytes =
            testing_support::ReadBytes(testing_support::SourceDirectory() + "/tests/fixtures/faults/" + c.file);
        ASSERT_FALSE(bytes.empty());
#ifdef _WIN32
        // Peak memory is measured in a forked child, which Windows has not:
        // the result alone, and on 32-bit Windows only the refusals, since a
        // gigabyte bitmap may not find room in its 2 GB.
        constexpr bool kResultOnly = true;
        if (sizeof(void*) < 8 && c.reads) continue;
#else
        constexpr bool kResultOnly = false;
#endif
        if (testing_support::kSanitized || kResultOnly) {
            // The sanitizers reserve more address space than any limit allows: the result alone.
            imaging::Image image;
            EXPECT_EQ(imaging::DecodeBytes(bytes.data(), bytes.size(), image), c.reads);
            continue;
        }
        bool accepted = !c.reads;
        const int64_t grown = testing_support::PeakMemoryGrowthWithin(
            [&] {
                imaging::Image image;
                const bool read = imaging::DecodeBytes(bytes.data(), bytes.size(), image);
                if (read != c.reads) std::_Exit(3);
            },
            uint64_t(4) << 30);
        accepted = grown >= 0;
        if (grown == -1 && !testing_support::Exists("/proc/self/statm")) GTEST_SKIP() << "not measured here";
        ASSERT_TRUE(accepted) << "the reader's result differs, or the process ended, under the address limit";
        const uint64_t bound = 3 * c.bitmapBytes + 200 * kMiB;
        EXPECT_LT(uint64_t(grown), bound) << (grown >> 20) << " MB";
    }
}

}  // namespace canvas_bombs

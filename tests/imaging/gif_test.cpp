#include "imaging/codecs/gif.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

#include "imaging/codecs/bmp.h"
#include "imaging/codecs/gif_lzw.h"
#include "imaging/codecs/png.h"
#include "imaging/image_object.h"
#include "support/test_support.h"

using imaging::Image;
using imaging::MemorySink;
using imaging::RgbQuad;
using testing_support::TemporaryFolder;

namespace {

using Bytes = std::vector<uint8_t>;
using IndexFunction = std::function<uint8_t(uint32_t x, uint32_t y)>;

uint8_t IndexAt(const Image& image, uint32_t x, uint32_t y) {
    const uint8_t* row = image.TopDownRow(y);
    switch (image.BitsPerPixel()) {
        case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
        case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
        default: return row[x];
    }
}


// A palette image whose entry i is a colour unique to i.
void MakePaletteImage(Image& image, uint32_t width, uint32_t height, int depth, const IndexFunction& index) {
    ASSERT_TRUE(image.Create(width, height, depth));
    image.ZeroPixels();
    for (uint32_t i = 0; i < image.PaletteEntries(); ++i) {
        image.Palette()[i] = RgbQuad{uint8_t(i), uint8_t(255 - i), uint8_t(i * 37), 0};
    }
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) testing_support::SetPixelIndex(image, x, y, index(x, y));
    }
}

Bytes WriteGif(Image& image) {
    MemorySink sink;
    EXPECT_TRUE(imaging::gif::Write(image, sink)) << image.LastError();
    return sink.bytes;
}

bool ReadGif(const Bytes& bytes, Image& image) {
    return imaging::gif::Read({bytes.data(), bytes.size()}, image);
}

void ExpectSamePicture(const Image& expected, const Image& actual) {
    ASSERT_EQ(actual.Width(), expected.Width());
    ASSERT_EQ(actual.Height(), expected.Height());
    ASSERT_EQ(actual.BitsPerPixel(), expected.BitsPerPixel());
    for (uint32_t i = 0; i < expected.PaletteEntries(); ++i) {
        ASSERT_EQ(actual.Palette()[i], expected.Palette()[i]) << "palette entry " << i;
    }
    for (uint32_t y = 0; y < expected.Height(); ++y) {
        for (uint32_t x = 0; x < expected.Width(); ++x) {
            ASSERT_EQ(IndexAt(actual, x, y), IndexAt(expected, x, y)) << "pixel " << x << "," << y;
        }
    }
}

// Pseudo-random indices: long runs are rare, so the string table fills fast.
uint8_t Noise(uint32_t x, uint32_t y) {
    uint32_t v = x * 2654435761u ^ (y + 1) * 40503u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    return uint8_t(v >> 24);
}

// ---- A hand-made GIF, for the reader's cases -------------------------------------------------

struct GifParts {
    uint16_t screenWidth = 0, screenHeight = 0;  // 0: the image's size
    int globalEntries = 4;                       // 0: no global table
    int localEntries = 0;
    bool graphicControl = false;
    uint8_t controlPacked = 0;
    uint16_t delay = 0;
    uint8_t transparentIndex = 0;
    Bytes extensionsBefore;  // complete extension blocks put before the image
    uint16_t left = 0, top = 0, width = 4, height = 3;
    bool interlaced = false;
    int minimumCodeSize = 2;
    std::vector<uint8_t> indices;  // in stream order; empty: all zero
    Bytes lzwData;                 // replaces the encoded indices when not empty
    bool terminator = true;
    bool image = true;  // false: the trailer follows the extensions
    Bytes after = {0x3B};
};

Bytes Colours(int entries, uint8_t salt) {
    Bytes table;
    for (int i = 0; i < entries; ++i) {
        table.push_back(uint8_t(i * 11 + salt));
        table.push_back(uint8_t(200 - i));
        table.push_back(uint8_t(i ^ salt));
    }
    return table;
}

int TableBits(int entries) {
    int bits = 0;
    while ((2 << bits) < entries) ++bits;
    return bits;
}

Bytes LzwBytes(int minimumCodeSize, const std::vector<uint8_t>& indices) {
    MemorySink sink;
    imaging::gif::LzwEncoder encoder(minimumCodeSize, sink);
    encoder.Add(indices.data(), indices.size());
    encoder.Finish();
    return sink.bytes;  // already in sub-blocks, without the terminator
}

// Packs codes of the given widths, least significant bit first, into one sub-block chain.
Bytes PackCodes(const std::vector<std::pair<uint32_t, int>>& codes) {
    Bytes data;
    uint32_t buffer = 0;
    int bits = 0;
    for (auto [code, width] : codes) {
        buffer |= code << bits;
        bits += width;
        while (bits >= 8) {
            data.push_back(uint8_t(buffer));
            buffer >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0) data.push_back(uint8_t(buffer));
    Bytes blocks;
    for (size_t i = 0; i < data.size(); i += 255) {
        const size_t n = std::min<size_t>(255, data.size() - i);
        blocks.push_back(uint8_t(n));
        blocks.insert(blocks.end(), data.begin() + i, data.begin() + i + n);
    }
    return blocks;
}

Bytes BuildGif(const GifParts& parts) {
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    auto u16 = [&out](uint16_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    };
    u16(parts.screenWidth ? parts.screenWidth : parts.width);
    u16(parts.screenHeight ? parts.screenHeight : parts.height);
    out.push_back(uint8_t(parts.globalEntries ? 0x80 | TableBits(parts.globalEntries) : 0));
    out.push_back(0);
    out.push_back(0);
    const Bytes global = Colours(parts.globalEntries, 1);
    out.insert(out.end(), global.begin(), global.end());
    out.insert(out.end(), parts.extensionsBefore.begin(), parts.extensionsBefore.end());
    if (parts.graphicControl) {
        out.insert(out.end(), {0x21, 0xF9, 0x04, parts.controlPacked});
        u16(parts.delay);
        out.push_back(parts.transparentIndex);
        out.push_back(0);
    }
    if (!parts.image) {
        out.push_back(0x3B);
        return out;
    }
    out.push_back(0x2C);
    u16(parts.left);
    u16(parts.top);
    u16(parts.width);
    u16(parts.height);
    uint8_t packed = parts.interlaced ? 0x40 : 0;
    if (parts.localEntries) packed |= uint8_t(0x80 | TableBits(parts.localEntries));
    out.push_back(packed);
    const Bytes local = Colours(parts.localEntries, 7);
    out.insert(out.end(), local.begin(), local.end());
    out.push_back(uint8_t(parts.minimumCodeSize));
    std::vector<uint8_t> indices = parts.indices;
    if (indices.empty()) indices.assign(size_t(parts.width) * parts.height, 0);
    const Bytes data = parts.lzwData.empty() ? LzwBytes(parts.minimumCodeSize, indices) : parts.lzwData;
    out.insert(out.end(), data.begin(), data.end());
    if (parts.terminator) out.push_back(0);
    out.insert(out.end(), parts.after.begin(), parts.after.end());
    return out;
}

std::vector<uint8_t> Ramp(size_t count, int modulo) {
    std::vector<uint8_t> values(count);
    for (size_t i = 0; i < count; ++i) values[i] = uint8_t(i % modulo);
    return values;
}

// ---- Reader ---------------------------------------------------------------------------------

TEST(GifReader, DepthAndPaletteFollowTheColourTable) {
    struct Case {
        int globalEntries, localEntries, expectedDepth;
    } cases[] = {
        {2, 0, 1},   {4, 0, 4},   {8, 0, 4},    {16, 0, 4},   {32, 0, 8},
        {256, 0, 8}, {256, 2, 1}, {2, 256, 8},  {0, 16, 4},   {0, 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.globalEntries << " global, " << c.localEntries << " local");
        GifParts parts;
        parts.globalEntries = c.globalEntries;
        parts.localEntries = c.localEntries;
        const int entries = c.localEntries ? c.localEntries : c.globalEntries;
        parts.minimumCodeSize = std::max(2, TableBits(std::max(entries, 2)) + 1);
        parts.indices = Ramp(12, std::max(entries, 2));
        Image image;
        ASSERT_TRUE(ReadGif(BuildGif(parts), image)) << image.LastError();
        EXPECT_EQ(image.BitsPerPixel(), c.expectedDepth);
        EXPECT_EQ(image.settings.formatCode, imaging::IMAGE_FORMAT_GIF);
        const Bytes table = Colours(entries, c.localEntries ? 7 : 1);
        for (uint32_t i = 0; i < image.PaletteEntries(); ++i) {
            const RgbQuad expected = int(i) < entries ? RgbQuad{table[3 * i + 2], table[3 * i + 1], table[3 * i], 0}
                                                      : RgbQuad{};
            ASSERT_EQ(image.Palette()[i], expected) << "entry " << i;
        }
        for (uint32_t i = 0; i < 12; ++i) ASSERT_EQ(IndexAt(image, i % 4, i / 4), parts.indices[i]);
    }
}

TEST(GifReader, InterlacedRowsComeOutTopDown) {
    for (uint16_t height : {1, 2, 3, 5, 8, 9, 11, 16, 29}) {
        SCOPED_TRACE(height);
        GifParts parts;
        parts.width = 3;
        parts.height = height;
        parts.globalEntries = 256;
        parts.minimumCodeSize = 8;
        parts.interlaced = true;
        // Stream row r holds the value of the picture row it stands for.
        std::vector<uint32_t> order;
        for (auto [start, step] : {std::pair{0u, 8u}, {4u, 8u}, {2u, 4u}, {1u, 2u}}) {
            for (uint32_t y = start; y < height; y += step) order.push_back(y);
        }
        for (uint32_t y : order) parts.indices.insert(parts.indices.end(), 3, uint8_t(y));
        Image image;
        ASSERT_TRUE(ReadGif(BuildGif(parts), image)) << image.LastError();
        for (uint32_t y = 0; y < height; ++y) ASSERT_EQ(IndexAt(image, 1, y), y);
    }
}

TEST(GifReader, SettingsFromTheGraphicControlExtensionAndDescriptor) {
    struct Case {
        const char* what;
        bool graphicControl;
        uint8_t packed, index;
        uint16_t delay;
        int32_t expectedTransparency;
    } cases[] = {
        {"no extension", false, 0, 0, 0, -1},
        {"flag set", true, 0x01, 3, 250, 3},
        {"flag clear, index present", true, 0x00, 3, 7, -1},
        {"disposal bits beside the flag", true, 0x09, 2, 1, 2},
        {"index beyond the table", true, 0x01, 200, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GifParts parts;
        parts.graphicControl = c.graphicControl;
        parts.controlPacked = c.packed;
        parts.transparentIndex = c.index;
        parts.delay = c.delay;
        parts.left = 5;
        parts.top = 9;
        parts.screenWidth = 20;
        parts.screenHeight = 20;
        Image image;
        ASSERT_TRUE(ReadGif(BuildGif(parts), image)) << image.LastError();
        EXPECT_EQ(image.settings.transparencyIndex, c.expectedTransparency);
        EXPECT_EQ(image.settings.frameDelay, c.delay);
        EXPECT_EQ(image.settings.frameLeft, 5);
        EXPECT_EQ(image.settings.frameTop, 9);
    }
}

TEST(GifReader, ExtensionsAndLaterFramesAreSkipped) {
    GifParts parts;
    parts.indices = Ramp(12, 4);
    // A comment and an application extension (loop count) before the image.
    parts.extensionsBefore = {0x21, 0xFE, 3, 'a', 'b', 'c', 0, 0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C',
                              'A',  'P',  'E', '2', '.', '0', 3, 1,   0,    0,  0};
    // A second frame whose LZW data is garbage: it must not even be looked at.
    parts.after = {0x21, 0xF9, 4, 1, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 4, 0, 3, 0, 0, 2, 3, 0xFF, 0xFF, 0xFF, 0, 0x3B};
    Image image;
    ASSERT_TRUE(ReadGif(BuildGif(parts), image)) << image.LastError();
    EXPECT_EQ(image.settings.transparencyIndex, -1);
    for (uint32_t i = 0; i < 12; ++i) ASSERT_EQ(IndexAt(image, i % 4, i / 4), i % 4);
}

TEST(GifReader, ImagesPlacedAnywhereAgainstTheLogicalScreenKeepTheirOwnSize) {
    struct Case {
        const char* what;
        uint16_t screenWidth, screenHeight, left, top;
    } cases[] = {
        {"inside", 10, 10, 2, 3},
        {"partly outside", 5, 4, 3, 2},
        {"wholly outside", 2, 2, 100, 100},
        {"larger than the screen", 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GifParts parts;
        parts.screenWidth = c.screenWidth;
        parts.screenHeight = c.screenHeight;
        parts.left = c.left;
        parts.top = c.top;
        parts.indices = Ramp(12, 3);
        Image image;
        ASSERT_TRUE(ReadGif(BuildGif(parts), image)) << image.LastError();
        EXPECT_EQ(image.Width(), 4u);
        EXPECT_EQ(image.Height(), 3u);
        EXPECT_EQ(image.settings.frameLeft, c.left);
        EXPECT_EQ(image.settings.frameTop, c.top);
        for (uint32_t i = 0; i < 12; ++i) ASSERT_EQ(IndexAt(image, i % 4, i / 4), i % 3);
    }
}

// Codes for a 2x2 image at minimum code size 2: clear 4, end 5; codes are 3
// bits wide until the third code after a clear has made entry 7, then 4.
TEST(GifReader, DamagedAndUnusualStreams) {
    using Codes = std::vector<std::pair<uint32_t, int>>;
    struct Case {
        const char* what;
        std::function<void(GifParts&)> change;
        bool accepted;
    } cases[] = {
        {"well formed", [](GifParts&) {}, true},
        {"no trailer", [](GifParts& p) { p.after.clear(); }, true},
        {"no block terminator, no trailer", [](GifParts& p) { p.terminator = false, p.after.clear(); }, true},
        {"no end code", [](GifParts& p) { p.lzwData = PackCodes(Codes{{4, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}}); }, true},
        {"no clear code at the start", [](GifParts& p) { p.lzwData = PackCodes(Codes{{1, 3}, {2, 3}, {3, 3}, {0, 4}, {5, 4}}); }, true},
        {"codes after the last pixel", [](GifParts& p) { p.lzwData = PackCodes(Codes{{4, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}, {9, 4}, {15, 4}, {5, 4}}); }, true},
        {"a string that runs past the last pixel", [](GifParts& p) { p.indices = {1, 2, 3, 1}; p.lzwData = PackCodes(Codes{{4, 3}, {1, 3}, {2, 3}, {3, 3}, {6, 4}, {5, 4}}); }, true},
        {"clear codes back to back", [](GifParts& p) { p.lzwData = PackCodes(Codes{{4, 3}, {4, 3}, {1, 3}, {4, 3}, {2, 3}, {3, 3}, {0, 3}, {5, 4}}); }, true},
        {"end code before the last pixel", [](GifParts& p) { p.lzwData = PackCodes(Codes{{4, 3}, {1, 3}, {2, 3}, {5, 3}}); }, false},
        {"stream ends before the last pixel", [](GifParts& p) { p.lzwData = PackCodes(Codes{{4, 3}, {1, 3}}); }, false},
        {"no data sub-blocks", [](GifParts& p) { p.lzwData = {0}; p.terminator = false; }, false},
        {"code beyond the table", [](GifParts& p) { p.lzwData = PackCodes(Codes{{4, 3}, {1, 3}, {7, 3}, {0, 3}, {5, 3}}); }, false},
        {"end code as the first code", [](GifParts& p) { p.lzwData = PackCodes(Codes{{5, 3}, {1, 3}, {2, 3}, {3, 3}}); }, false},
        {"table code right after a clear", [](GifParts& p) { p.lzwData = PackCodes(Codes{{4, 3}, {6, 3}, {1, 3}, {2, 3}}); }, false},
        {"minimum code size 0", [](GifParts& p) { p.minimumCodeSize = 0; p.lzwData = {1, 0}; }, false},
        {"minimum code size 11", [](GifParts& p) { p.minimumCodeSize = 11; p.lzwData = PackCodes(Codes{{2048, 12}, {1, 12}, {2, 12}, {3, 12}, {0, 12}, {2049, 12}}); }, true},
        {"minimum code size 11, root beyond 255", [](GifParts& p) { p.minimumCodeSize = 11; p.lzwData = PackCodes(Codes{{2048, 12}, {1, 12}, {300, 12}, {3, 12}, {0, 12}}); }, false},
        {"minimum code size 12", [](GifParts& p) { p.minimumCodeSize = 12; p.lzwData = {1, 0}; }, false},
        {"index beyond a 2-entry table", [](GifParts& p) { p.globalEntries = 2; p.indices = {0, 1, 2, 1}; }, false},
        {"index beyond a 16-entry table", [](GifParts& p) { p.globalEntries = 16; p.minimumCodeSize = 5; p.indices = {0, 1, 17, 1}; }, false},
        {"index beyond a 32-entry table kept", [](GifParts& p) { p.globalEntries = 32; p.minimumCodeSize = 8; p.indices = {0, 1, 200, 1}; }, true},
        {"zero width", [](GifParts& p) { p.width = 0; p.screenWidth = 2; }, false},
        {"zero height", [](GifParts& p) { p.height = 0; p.screenHeight = 2; }, false},
        {"65535 x 65535 refused before allocation", [](GifParts& p) { p.width = p.height = 65535; p.lzwData = PackCodes(Codes{{4, 3}, {5, 3}}); }, false},
        {"no image, only a trailer", [](GifParts& p) { p.image = false; }, false},
        {"no image, the file ends", [](GifParts& p) { p.image = false; p.after.clear(); }, false},
        {"unknown block before the image", [](GifParts& p) { p.extensionsBefore = {0x99}; }, false},
        {"extension cut off before the image", [](GifParts& p) { p.extensionsBefore = {0x21, 0xFE, 200, 'x'}; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GifParts parts;
        parts.width = 2;
        parts.height = 2;
        parts.indices = {1, 2, 3, 0};
        c.change(parts);
        const Bytes bytes = BuildGif(parts);
        Image image;
        EXPECT_EQ(ReadGif(bytes, image), c.accepted) << image.LastError();
        if (c.accepted) {
            ASSERT_TRUE(image.IsValid());
            if (parts.indices.size() == 4 && parts.width == 2) {
                for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(IndexAt(image, i % 2, i / 2), parts.indices[i]);
            }
        } else {
            EXPECT_FALSE(image.IsValid());
        }
    }
}

TEST(GifReader, SignatureChecks) {
    const Bytes good = BuildGif(GifParts{});
    struct Case {
        const char* signature;
        bool accepted;
    } cases[] = {{"GIF89a", true}, {"GIF87a", true}, {"GIF88a", false}, {"GIF89b", false}, {"gif89a", false}};
    for (const Case& c : cases) {
        Bytes bytes = good;
        std::copy(c.signature, c.signature + 6, bytes.begin());
        Image image;
        EXPECT_EQ(ReadGif(bytes, image), c.accepted) << c.signature;
    }
}

TEST(GifReader, InterlacedFileFromImageMagick) {
    const std::string folder = testing_support::SourceDirectory() + "/tests/fixtures/gif/";
    Image image;
    ASSERT_TRUE(ReadGif(testing_support::ReadBytes(folder + "interlaced.gif"), image)) << image.LastError();
    testing_support::Picture reference;
    ASSERT_TRUE(testing_support::ReadPam(folder + "interlaced.pam", reference));
    EXPECT_EQ(image.BitsPerPixel(), 8);
    EXPECT_EQ(testing_support::PictureOf(image).pixels, reference.pixels);
}

// Every prefix of a real file: refused, or accepted with every pixel right.
TEST(GifReader, CutAtEveryLength) {
    Image source;
    MakePaletteImage(source, 37, 23, 8, [](uint32_t x, uint32_t y) { return uint8_t((x / 3 + y * 5) % 19); });
    const Bytes whole = WriteGif(source);
    size_t accepted = 0;
    for (size_t length = 0; length < whole.size(); ++length) {
        const Bytes cut(whole.begin(), whole.begin() + length);
        Image image;
        if (!ReadGif(cut, image)) continue;
        ++accepted;
        ExpectSamePicture(source, image);
    }
    // Without the terminator and trailer, and without the last bits of the end code.
    EXPECT_GE(accepted, 2u);
    EXPECT_LE(accepted, 4u);
}

// Bytes of the LZW data changed one at a time: never out of bounds (the sanitizer build watches).
TEST(GifReader, CorruptedCodesNeverEscapeTheirBuffers) {
    Image source;
    MakePaletteImage(source, 64, 48, 8, Noise);
    const Bytes whole = WriteGif(source);
    const size_t dataStart = 13 + 768 + 8 + 10 + 1;
    for (size_t at = dataStart; at < whole.size(); at += 7) {
        for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(whole[at] ^ 0x5A)}) {
            Bytes damaged = whole;
            damaged[at] = value;
            Image image;
            if (ReadGif(damaged, image)) {
                EXPECT_EQ(image.Width(), 64u);
                EXPECT_EQ(image.Height(), 48u);
            }
        }
    }
}

// ---- Writer ---------------------------------------------------------------------------------

struct ParsedGif {
    std::string signature;
    uint16_t screenWidth = 0, screenHeight = 0;
    uint8_t packed = 0, background = 0, aspect = 0;
    Bytes colourTable;
    Bytes graphicControl;  // the 8 bytes from 0x21
    uint8_t separator = 0;
    uint16_t left = 0, top = 0, width = 0, height = 0;
    uint8_t imagePacked = 0;
    uint8_t minimumCodeSize = 0;
    std::vector<size_t> subBlockSizes;
    Bytes lzw;
    uint8_t trailer = 0;
    size_t trailingBytes = 0;
};

ParsedGif ParseWrittenGif(const Bytes& bytes) {
    ParsedGif gif;
    imaging::ByteReader reader({bytes.data(), bytes.size()});
    char signature[6];
    reader.Bytes(signature, 6);
    gif.signature.assign(signature, 6);
    gif.screenWidth = reader.U16Le();
    gif.screenHeight = reader.U16Le();
    gif.packed = reader.U8();
    gif.background = reader.U8();
    gif.aspect = reader.U8();
    gif.colourTable.resize(size_t(3) << ((gif.packed & 7) + 1));
    reader.Bytes(gif.colourTable.data(), gif.colourTable.size());
    gif.graphicControl.resize(8);
    reader.Bytes(gif.graphicControl.data(), 8);
    gif.separator = reader.U8();
    gif.left = reader.U16Le();
    gif.top = reader.U16Le();
    gif.width = reader.U16Le();
    gif.height = reader.U16Le();
    gif.imagePacked = reader.U8();
    gif.minimumCodeSize = reader.U8();
    for (;;) {
        const uint8_t size = reader.U8();
        if (!reader.ok() || size == 0) break;
        gif.subBlockSizes.push_back(size);
        const size_t at = gif.lzw.size();
        gif.lzw.resize(at + size);
        reader.Bytes(gif.lzw.data() + at, size);
    }
    gif.trailer = reader.U8();
    gif.trailingBytes = reader.remaining();
    EXPECT_TRUE(reader.ok());
    return gif;
}

// Walks a code stream as a decoder would, without building strings: how many
// clear codes it carries and the widest code it used.
struct CodeStreamShape {
    int clears = 0;
    int widestCode = 0;
    bool endsWithEndCode = false;
};
CodeStreamShape ShapeOf(const Bytes& lzw, int minimumCodeSize) {
    CodeStreamShape shape;
    const uint32_t clear = 1u << minimumCodeSize;
    int width = minimumCodeSize + 1;
    uint32_t next = clear + 2;
    bool fresh = true;
    uint64_t buffer = 0;
    int bits = 0;
    size_t at = 0;
    for (;;) {
        while (bits < width && at < lzw.size()) {
            buffer |= uint64_t(lzw[at++]) << bits;
            bits += 8;
        }
        if (bits < width) break;
        const uint32_t code = uint32_t(buffer) & ((1u << width) - 1);
        buffer >>= width;
        bits -= width;
        shape.widestCode = std::max(shape.widestCode, width);
        if (code == clear) {
            ++shape.clears;
            width = minimumCodeSize + 1;
            next = clear + 2;
            fresh = true;
            continue;
        }
        if (code == clear + 1) {
            shape.endsWithEndCode = true;
            break;
        }
        if (fresh) {
            fresh = false;
            continue;
        }
        if (next < 4096 && ++next == (1u << width) && width < 12) ++width;
    }
    return shape;
}

TEST(GifWriter, BytesFieldByField) {
    struct Case {
        int depth;
        uint32_t width, height;
        int32_t transparency;
        uint32_t delay;
        int32_t left, top;
        uint8_t packed, minimumCodeSize, controlPacked, indexByte;
        uint16_t writtenLeft, writtenTop;
    } cases[] = {
        {1, 9, 5, -1, 0, 0, 0, 0x80, 2, 0x00, 0xFF, 0, 0},
        {4, 16, 16, 5, 40, 0, 0, 0xE3, 4, 0x01, 5, 0, 0},
        {8, 300, 2, 255, 65535, 0, 0, 0xE7, 8, 0x01, 255, 0, 0},
        {8, 3, 3, 0, 70000, 0, 0, 0xE7, 8, 0x01, 0, 0, 0},          // delay beyond 16 bits is held at 65535
        {4, 6, 4, -1, 7, 10, 20, 0xE3, 4, 0x00, 0xFF, 0, 0},        // offset outside the declared screen
        {4, 6, 4, -1, 7, -3, 0, 0xE3, 4, 0x00, 0xFF, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " bits " << c.width << "x" << c.height);
        Image image;
        MakePaletteImage(image, c.width, c.height, c.depth, [&](uint32_t x, uint32_t y) {
            return uint8_t((x + 3 * y) % (1u << c.depth));
        });
        image.settings.transparencyIndex = c.transparency;
        image.settings.frameDelay = c.delay;
        image.settings.frameLeft = c.left;
        image.settings.frameTop = c.top;
        const ParsedGif gif = ParseWrittenGif(WriteGif(image));
        EXPECT_EQ(gif.signature, "GIF89a");
        EXPECT_EQ(gif.screenWidth, c.width);
        EXPECT_EQ(gif.screenHeight, c.height);
        EXPECT_EQ(gif.packed, c.packed);
        EXPECT_EQ(gif.background, 0);
        EXPECT_EQ(gif.aspect, 0);
        ASSERT_EQ(gif.colourTable.size(), 3 * image.PaletteEntries());
        for (uint32_t i = 0; i < image.PaletteEntries(); ++i) {
            const RgbQuad& entry = image.Palette()[i];
            ASSERT_EQ(gif.colourTable[3 * i], entry.red);
            ASSERT_EQ(gif.colourTable[3 * i + 1], entry.green);
            ASSERT_EQ(gif.colourTable[3 * i + 2], entry.blue);
        }
        const uint16_t delay = uint16_t(std::min<uint32_t>(c.delay, 65535));
        EXPECT_EQ(gif.graphicControl, (Bytes{0x21, 0xF9, 0x04, c.controlPacked, uint8_t(delay), uint8_t(delay >> 8),
                                             c.indexByte, 0x00}));
        EXPECT_EQ(gif.separator, 0x2C);
        EXPECT_EQ(gif.left, c.writtenLeft);
        EXPECT_EQ(gif.top, c.writtenTop);
        EXPECT_EQ(gif.width, c.width);
        EXPECT_EQ(gif.height, c.height);
        EXPECT_EQ(gif.imagePacked, 0);
        EXPECT_EQ(gif.minimumCodeSize, c.minimumCodeSize);
        ASSERT_FALSE(gif.subBlockSizes.empty());
        for (size_t i = 0; i + 1 < gif.subBlockSizes.size(); ++i) EXPECT_EQ(gif.subBlockSizes[i], 254u);
        EXPECT_LE(gif.subBlockSizes.back(), 254u);
        EXPECT_EQ(gif.trailer, 0x3B);
        EXPECT_EQ(gif.trailingBytes, 0u);
        EXPECT_TRUE(ShapeOf(gif.lzw, c.minimumCodeSize).endsWithEndCode);
    }
}

TEST(GifWriter, RefusesWhatAGifCannotHold) {
    Image empty;
    MemorySink sink;
    EXPECT_FALSE(imaging::gif::Write(empty, sink));
    Image deep;
    ASSERT_TRUE(testing_support::MakeRgbImage(deep, 2, 2, [](uint32_t, uint32_t) { return RgbQuad{}; }));
    EXPECT_FALSE(imaging::gif::Write(deep, sink));
    Image wide;
    ASSERT_TRUE(wide.Create(65536, 1, 1));
    wide.ZeroPixels();
    EXPECT_FALSE(imaging::gif::Write(wide, sink));
}

TEST(GifWriter, WriteFailureIsReported) {
    Image image;
    MakePaletteImage(image, 50, 50, 8, Noise);
    for (size_t limit : {size_t(0), size_t(10), size_t(800), size_t(1500)}) {
        MemorySink sink;
        sink.limit = limit;
        EXPECT_FALSE(imaging::gif::Write(image, sink)) << limit;
    }
}

TEST(GifRoundTrip, SamePaletteAndIndices) {
    struct Case {
        const char* what;
        int depth;
        uint32_t width, height;
        IndexFunction index;
        int expectedClears;  // beyond the first one; -1: do not check
        int expectedWidest;
    } cases[] = {
        {"1 bit, one pixel", 1, 1, 1, [](uint32_t, uint32_t) { return uint8_t(1); }, 0, 3},
        {"1 bit, odd width", 1, 13, 7, [](uint32_t x, uint32_t y) { return uint8_t((x ^ y) & 1); }, 0, -1},
        {"1 bit, noise past 4096 codes", 1, 300, 200, [](uint32_t x, uint32_t y) { return uint8_t(Noise(x, y) & 1); }, -1, 12},
        {"4 bits, odd width", 4, 15, 9, [](uint32_t x, uint32_t y) { return uint8_t((x + y) & 15); }, 0, -1},
        {"4 bits, noise past 4096 codes", 4, 200, 100, [](uint32_t x, uint32_t y) { return uint8_t(Noise(x, y) & 15); }, -1, 12},
        {"8 bits, one colour", 8, 640, 480, [](uint32_t, uint32_t) { return uint8_t(7); }, 0, -1},
        {"8 bits, 255 codes", 8, 16, 16, [](uint32_t x, uint32_t y) { return uint8_t(x * 16 + y); }, 0, 10},
        {"8 bits, noise, many clears", 8, 256, 256, Noise, -1, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        MakePaletteImage(image, c.width, c.height, c.depth, c.index);
        image.settings.transparencyIndex = 1;
        const Bytes bytes = WriteGif(image);
        Image back;
        ASSERT_TRUE(ReadGif(bytes, back)) << back.LastError();
        ExpectSamePicture(image, back);
        EXPECT_EQ(back.settings.transparencyIndex, 1);

        const ParsedGif gif = ParseWrittenGif(bytes);
        const CodeStreamShape shape = ShapeOf(gif.lzw, gif.minimumCodeSize);
        if (c.expectedClears >= 0) {
            EXPECT_EQ(shape.clears - 1, c.expectedClears);
        } else {
            EXPECT_GE(shape.clears - 1, 1) << "the table should have been restarted";
        }
        if (c.expectedWidest > 0) {
            EXPECT_EQ(shape.widestCode, c.expectedWidest);
        }
    }
}

// A 4-entry table (2 bits in the file) is held at 4 bits and written back as a 16-entry table.
TEST(GifRoundTrip, TwoBitSourceBecomesFourBitFile) {
    GifParts parts;
    parts.globalEntries = 4;
    parts.width = 7;
    parts.height = 5;
    parts.indices = Ramp(35, 4);
    Image image;
    ASSERT_TRUE(ReadGif(BuildGif(parts), image));
    ASSERT_EQ(image.BitsPerPixel(), 4);
    const Bytes written = WriteGif(image);
    EXPECT_EQ(ParseWrittenGif(written).packed, 0xE3);
    EXPECT_EQ(ParseWrittenGif(written).minimumCodeSize, 4);
    Image back;
    ASSERT_TRUE(ReadGif(written, back));
    ExpectSamePicture(image, back);
}

TEST(GifRoundTrip, TransparentIndexSurvives) {
    GifParts parts;
    parts.globalEntries = 16;
    parts.minimumCodeSize = 4;
    parts.graphicControl = true;
    parts.controlPacked = 0x01;
    parts.transparentIndex = 9;
    parts.indices = Ramp(12, 16);
    Image image;
    ASSERT_TRUE(ReadGif(BuildGif(parts), image));
    const ParsedGif gif = ParseWrittenGif(WriteGif(image));
    EXPECT_EQ(gif.packed, 0xE3);
    EXPECT_EQ(gif.minimumCodeSize, 4);
    EXPECT_EQ(gif.graphicControl[3] & 0x01, 0x01);
    EXPECT_EQ(gif.graphicControl[6], 9);
}

// ---- Other decoders on our files ------------------------------------------------------------

bool ToolAvailable(const std::string& command) {
#ifdef _WIN32
    return false;  // ImageMagick and PIL are Linux tools here
#endif
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

Bytes CommandOutput(const std::string& command) {
    Bytes out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    uint8_t buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + got);
    pclose(pipe);
    return out;
}

void ExpectRgbaMatches(const Bytes& rgba, const Image& image) {
    const testing_support::Picture picture = testing_support::PictureOf(image);
    ASSERT_EQ(rgba.size(), picture.pixels.size() * 4);
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        const testing_support::Rgba& p = picture.pixels[i];
        ASSERT_EQ(rgba[4 * i], p.red) << "pixel " << i;
        ASSERT_EQ(rgba[4 * i + 1], p.green) << "pixel " << i;
        ASSERT_EQ(rgba[4 * i + 2], p.blue) << "pixel " << i;
    }
}

std::vector<std::pair<const char*, std::function<void(Image&)>>> ImagesForOtherDecoders() {
    return {
        {"1 bit", [](Image& i) { MakePaletteImage(i, 33, 17, 1, [](uint32_t x, uint32_t y) { return uint8_t((x * y) & 1); }); }},
        {"4 bit noise", [](Image& i) { MakePaletteImage(i, 201, 99, 4, [](uint32_t x, uint32_t y) { return uint8_t(Noise(x, y) & 15); }); }},
        {"8 bit noise", [](Image& i) { MakePaletteImage(i, 257, 255, 8, Noise); }},
        {"8 bit bands", [](Image& i) { MakePaletteImage(i, 640, 48, 8, [](uint32_t x, uint32_t y) { return uint8_t(x / 5 + y); }); }},
    };
}

TEST(GifWriter, ImageMagickReadsTheSamePixels) {
    if (!ToolAvailable("convert -version")) GTEST_SKIP() << "ImageMagick convert is not installed";
    TemporaryFolder folder;
    for (auto& [what, make] : ImagesForOtherDecoders()) {
        SCOPED_TRACE(what);
        Image image;
        make(image);
        const std::string path = folder.File("x.gif");
        testing_support::WriteBytes(path, WriteGif(image));
        ExpectRgbaMatches(CommandOutput("convert " + testing_support::ShellQuote(path) + " -depth 8 rgba:-"), image);
    }
}

TEST(GifWriter, PillowReadsTheSamePixels) {
    const std::string python = "/usr/bin/python3";
    if (!ToolAvailable(python + " -c 'import PIL'")) GTEST_SKIP() << "python3 with PIL is not installed";
    TemporaryFolder folder;
    for (auto& [what, make] : ImagesForOtherDecoders()) {
        SCOPED_TRACE(what);
        Image image;
        make(image);
        const std::string path = folder.File("x.gif");
        testing_support::WriteBytes(path, WriteGif(image));
        const std::string script = "import sys; from PIL import Image; sys.stdout.buffer.write(Image.open(sys.argv[1])"
                                   ".convert('RGBA').tobytes())";
        ExpectRgbaMatches(CommandOutput(python + " -c " + testing_support::ShellQuote(script) + " " +
                                        testing_support::ShellQuote(path)), image);
    }
}

// ---- The public GIF decoder suite -----------------------------------------------------------

std::string ConfValue(const std::string& conf, const std::string& section, const std::string& key) {
    std::istringstream in(conf);
    std::string line, current;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') current = line.substr(1, line.find(']') - 1);
        if (current != section || line.rfind(key + " = ", 0) != 0) continue;
        return line.substr(key.size() + 3);
    }
    return {};
}

// What we do with each file. Where the suite renders a first frame that
// covers the whole logical screen at 0,0, its pixels are compared as well.
// Departures from the suite's own expectations, by design: a first image
// whose pixels run out is refused; and where the suite composites several
// images into one frame (images-combine, images-overlap, and
// dispose-restore-previous, whose first image has no graphic control
// extension) we hold the first image alone.
// plain-text draws text the suite does not render, then has an image: we take it.
TEST(GifConformance, PygifSuiteFirstFrames) {
    const std::string shared = testing_support::SharedDirectory();
    if (shared.empty()) GTEST_SKIP() << "no shared conformance material";
    const std::string suite = shared + "/conformance/gif-pygif-suite/";
    if (!std::filesystem::exists(suite + "TESTS")) GTEST_SKIP() << "pygif suite missing";
    const std::set<std::string> composited = {"images-combine", "images-overlap", "dispose-restore-previous"};
    const std::set<std::string> refused = {
        "zero-width",         "zero-height",
        "zero-size",          "no-data",        "image-zero-width", "image-zero-height", "image-zero-size",
        "invalid-code",   "invalid-colors",   "max-size",          "overflow-codes",
        "overflow-codes-max",
    };
    std::ifstream tests(suite + "TESTS");
    std::string name;
    int compared = 0;
    while (tests >> name) {
        SCOPED_TRACE(name);
        const Bytes bytes = testing_support::ReadBytes(suite + name + ".gif");
        const Bytes confBytes = testing_support::ReadBytes(suite + name + ".conf");
        const std::string conf(confBytes.begin(), confBytes.end());
        Image image;
        const bool accepted = ReadGif(bytes, image);
        EXPECT_EQ(accepted, !refused.count(name)) << image.LastError();
        if (!accepted) continue;
        const std::string frames = ConfValue(conf, "config", "frames");
        const std::string pixels = ConfValue(conf, frames.substr(0, frames.find(',')), "pixels");
        const std::string delay = ConfValue(conf, frames.substr(0, frames.find(',')), "delay");
        if (!delay.empty() && !composited.count(name)) {
            EXPECT_EQ(image.settings.frameDelay, uint32_t(std::stoul(delay)));
        }
        const uint32_t screenWidth = uint32_t(std::stoul(ConfValue(conf, "config", "width")));
        const uint32_t screenHeight = uint32_t(std::stoul(ConfValue(conf, "config", "height")));
        if (pixels.empty() || composited.count(name) || image.settings.frameLeft || image.settings.frameTop || image.Width() != screenWidth ||
            image.Height() != screenHeight) {
            continue;
        }
        const Bytes rgba = testing_support::ReadBytes(suite + pixels);
        ASSERT_EQ(rgba.size(), size_t(screenWidth) * screenHeight * 4);
        const testing_support::Picture picture = testing_support::PictureOf(image);
        for (uint32_t i = 0; i < screenWidth * screenHeight; ++i) {
            const uint8_t* expected = &rgba[4 * i];
            if (expected[3] == 0) {
                ASSERT_EQ(IndexAt(image, i % screenWidth, i / screenWidth), image.settings.transparencyIndex);
            } else {
                const testing_support::Rgba& p = picture.pixels[i];
                ASSERT_EQ((std::array{p.red, p.green, p.blue}), (std::array{expected[0], expected[1], expected[2]}))
                    << "pixel " << i;
            }
        }
        ++compared;
    }
    EXPECT_GT(compared, 40);
}

// The giflib sample pictures: every one decodes without fault.
TEST(GifConformance, GiflibPicturesDecode) {
    const std::string shared = testing_support::SharedDirectory();
    if (shared.empty()) GTEST_SKIP() << "no shared conformance material";
    const std::string folder = shared + "/conformance/giflib-pics/pic";
    if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "giflib pictures missing";
    int decoded = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".gif") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const Bytes bytes = testing_support::ReadBytes(entry.path().string());
        Image image;
        EXPECT_TRUE(ReadGif(bytes, image)) << image.LastError();
        // Our own writer and reader agree on it too.
        if (image.IsValid()) {
            Image back;
            ASSERT_TRUE(ReadGif(WriteGif(image), back));
            ExpectSamePicture(image, back);
            ++decoded;
        }
    }
    EXPECT_GT(decoded, 0);
}

// ---- The batch run on the corpus ------------------------------------------------------------

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

bool PngWriterAvailable() {
    Image image;
    if (!image.Create(1, 1, 24)) return false;
    image.ZeroPixels();
    MemorySink sink;
    return imaging::png::Write(image, sink);
}

TEST(GifCli, CorpusPaletteGifsConvertToEveryPaletteTarget) {
    SKIP_ON_WINDOWS("the driver runs from a POSIX shell here; the Windows driver is checked by tools/windows-test");
    const std::string shared = testing_support::SharedDirectory();
    if (shared.empty()) GTEST_SKIP() << "no shared corpus";
    std::vector<std::string> sources;
    for (const char* sub : {"/corpus/main", "/corpus/small"}) {
        if (!std::filesystem::is_directory(shared + sub)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(shared + sub)) {
            if (entry.path().extension() == ".gif") sources.push_back(entry.path().string());
        }
    }
    if (sources.empty()) GTEST_SKIP() << "no GIF in the corpus";
    std::vector<std::string> targets = {"GIF", "BMP"};
    if (PngWriterAvailable()) targets.push_back("PNG");
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        TemporaryFolder out;
        std::string arguments = "--target " + target + " --out " + testing_support::ShellQuote(out.path());
        for (const std::string& source : sources) arguments += " " + testing_support::ShellQuote(source);
        std::string output;
        EXPECT_EQ(testing_support::RunCli(arguments, output), 0);
        const std::vector<std::string> lines = Lines(output);
        ASSERT_EQ(lines.size(), sources.size()) << output;
        for (const std::string& line : lines) EXPECT_EQ(line.substr(0, line.find('\t')), "成功") << line;
        if (target == "GIF") {
            // The pixels survive: each written GIF holds the source's indices and palette.
            for (const std::string& source : sources) {
                Image original, written;
                ASSERT_TRUE(ReadGif(testing_support::ReadBytes(source), original));
                const std::string stem = std::filesystem::path(source).stem().string();
                ASSERT_TRUE(ReadGif(testing_support::ReadBytes(out.File(stem + ".gif")), written)) << stem;
                ExpectSamePicture(original, written);
            }
        }
    }
}

}  // namespace

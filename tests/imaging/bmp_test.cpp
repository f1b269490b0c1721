#include "imaging/codecs/bmp.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "imaging/image_object.h"
#include "support/test_support.h"

using imaging::Image;
using testing_support::Picture;

namespace {

std::string Suite() {
    const std::string shared = testing_support::SharedDirectory();
    return shared.empty() ? shared : shared + "/conformance/bmpsuite";
}

bool ReadFile(const std::string& path, Image& image, std::vector<uint8_t>& bytes) {
    bytes = testing_support::ReadBytes(path);
    return imaging::bmp::Read({bytes.data(), bytes.size()}, image);
}

// The suite's reference-map.tsv: BMP file -> reference rendering(s).
std::map<std::string, std::string> ReferenceMap() {
    std::map<std::string, std::string> references;
    std::ifstream in(Suite() + "/reference-map.tsv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string file, version, reference;
        std::getline(fields, file, '\t');
        std::getline(fields, version, '\t');
        std::getline(fields, reference, '\t');
        references[file] = reference;
    }
    return references;
}

int ExpectedDepth(const std::string& name) {
    if (name.rfind("pal1", 0) == 0) return 1;
    if (name.rfind("pal4", 0) == 0) return 4;
    if (name.rfind("pal8", 0) == 0) return 8;
    return 24;
}

TEST(BmpSuite, EveryGoodFileDecodesToItsReference) {
    if (Suite().empty()) GTEST_SKIP() << "conformance material not present";
    const auto references = ReferenceMap();
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Suite() + "/g")) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        Image image;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(ReadFile(entry.path().string(), image, bytes)) << image.LastError();
        EXPECT_EQ(image.BitsPerPixel(), ExpectedDepth(name));
        EXPECT_FALSE(image.AlphaIsValid());
        // Several renderings may be named (a viewer's and an editor's); the one of our size counts.
        const Picture actual = testing_support::PictureOf(image);
        Picture expected;
        std::istringstream alternatives(references.at("g/" + name));
        for (std::string reference; alternatives >> reference;) {
            if (reference.rfind("html/", 0) != 0) continue;
            const std::string stem = reference.substr(5, reference.find('.') - 5);
            if (testing_support::ReadPam(Suite() + "/reference/" + stem + ".pam", expected) &&
                expected.height == actual.height) {
                break;
            }
        }
        ASSERT_EQ(actual.width, expected.width);
        ASSERT_EQ(actual.height, expected.height);
        size_t differing = 0;
        for (size_t i = 0; i < actual.pixels.size(); ++i) {
            const auto& a = actual.pixels[i];
            const auto& e = expected.pixels[i];
            if (a.red != e.red || a.green != e.green || a.blue != e.blue) ++differing;
        }
        EXPECT_EQ(differing, 0u);
        ++checked;
    }
    EXPECT_EQ(checked, 27);
}

// Bad and questionable files: refused or decoded, never a fault (the
// sanitizer build is what watches for one).
TEST(BmpSuite, BadAndQuestionableFilesNeverFault) {
    if (Suite().empty()) GTEST_SKIP() << "conformance material not present";
    for (const char* folder : {"/b", "/q", "/x"}) {
        for (const auto& entry : std::filesystem::directory_iterator(Suite() + folder)) {
            Image image;
            std::vector<uint8_t> bytes;
            if (ReadFile(entry.path().string(), image, bytes)) {
                EXPECT_TRUE(image.IsValid());
                EXPECT_LE(image.PixelBytes() + 40 + 4 * image.PaletteEntries(), image.DibSize());
            }
        }
    }
}

TEST(BmpSuite, ClearlyBadFilesAreRefused) {
    if (Suite().empty()) GTEST_SKIP() << "conformance material not present";
    // Each of these declares something that cannot be decoded as stated.
    for (const char* name : {"badbitcount.bmp", "badheadersize.bmp", "badplanes.bmp",
                             "badwidth.bmp", "reallybig.bmp", "rletopdown.bmp", "shortfile.bmp"}) {
        Image image;
        std::vector<uint8_t> bytes;
        EXPECT_FALSE(ReadFile(Suite() + "/b/" + name, image, bytes)) << name;
    }
}

// The writer puts the 14-byte file header before the bitmap exactly as held.
TEST(BmpWriter, FileIsHeaderThenTheBitmapAsHeld) {
    struct Case {
        int depth;
        uint32_t paletteEntries;
    };
    for (const Case c : {Case{1, 2}, Case{4, 16}, Case{8, 256}, Case{24, 0}}) {
        Image image;
        ASSERT_TRUE(image.Create(5, 3, c.depth));
        image.ZeroPixels();
        image.StoredRow(0)[0] = 0xA5;
        image.SetResolution(300, 72);
        imaging::MemorySink sink;
        ASSERT_TRUE(imaging::bmp::Write(image, sink));
        const std::vector<uint8_t>& bytes = sink.bytes;
        const uint32_t offset = 14 + 40 + 4 * c.paletteEntries;
        ASSERT_EQ(bytes.size(), offset + image.PixelBytes());
        EXPECT_EQ(bytes[0], 'B');
        EXPECT_EQ(bytes[1], 'M');
        EXPECT_EQ(imaging::ReadLe32(&bytes[2]), bytes.size());
        EXPECT_EQ(imaging::ReadLe32(&bytes[6]), 0u);
        EXPECT_EQ(imaging::ReadLe32(&bytes[10]), offset);
        EXPECT_EQ(0, std::memcmp(&bytes[14], image.Dib(), image.DibSize()));
        EXPECT_EQ(imaging::ReadLe32(&bytes[14 + 32]), c.paletteEntries);           // biClrUsed
        EXPECT_EQ(imaging::ReadLe32(&bytes[14 + 24]), 11811u);                     // 300 dpi
        EXPECT_EQ(imaging::ReadLe32(&bytes[14 + 28]), 2835u);                      // 72 dpi
        EXPECT_EQ(imaging::ReadLe32(&bytes[14 + 20]), image.PixelBytes());         // biSizeImage
    }
}

// Reading what we wrote gives the same bitmap back, at the same depth.
TEST(BmpWriter, RoundTripKeepsDepthPaletteAndPixels) {
    for (int depth : {1, 4, 8, 24}) {
        Image image;
        ASSERT_TRUE(image.Create(7, 5, depth));
        for (uint32_t y = 0; y < 5; ++y) {
            for (size_t x = 0; x < (7 * size_t(depth) + 7) / 8; ++x) image.StoredRow(y)[x] = uint8_t(x * 31 + y);
        }
        // The last byte's unused low bits are not pixels; keep them zero as a reader would.
        if (depth < 8) {
            for (uint32_t y = 0; y < 5; ++y) image.StoredRow(y)[(7 * depth) / 8] &= uint8_t(0xFF << (8 - (7 * depth) % 8));
        }
        for (uint32_t i = 0; i < image.PaletteEntries(); ++i) image.Palette()[i] = {uint8_t(i), uint8_t(255 - i), 7, 0};
        imaging::MemorySink sink;
        ASSERT_TRUE(imaging::bmp::Write(image, sink));
        Image back;
        ASSERT_TRUE(imaging::bmp::Read({sink.bytes.data(), sink.bytes.size()}, back));
        ASSERT_EQ(back.DibSize(), image.DibSize());
        EXPECT_EQ(0, std::memcmp(back.Dib(), image.Dib(), image.DibSize())) << depth;
    }
}

// A BMP whose pixel rows are cut short is refused before anything is allocated.
TEST(BmpReader, RefusalsOfDeclaredSizes) {
    Image source;
    ASSERT_TRUE(source.Create(16, 16, 24));
    source.ZeroPixels();
    imaging::MemorySink sink;
    ASSERT_TRUE(imaging::bmp::Write(source, sink));
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
    };
    const Case cases[] = {
        {"one byte short", [](std::vector<uint8_t>& b) { b.pop_back(); }},
        {"100000 x 100000", [](std::vector<uint8_t>& b) {
             imaging::WriteLe32(&b[18], 100000);
             imaging::WriteLe32(&b[22], 100000);
         }},
        {"width 0", [](std::vector<uint8_t>& b) { imaging::WriteLe32(&b[18], 0); }},
        {"height -2^31", [](std::vector<uint8_t>& b) { imaging::WriteLe32(&b[22], 0x80000000u); }},
        {"16 bits per pixel declared over 24-bit data, then 48", [](std::vector<uint8_t>& b) { b[28] = 48; }},
        {"header size 41", [](std::vector<uint8_t>& b) { b[14] = 41; }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = sink.bytes;
        c.change(bytes);
        Image image;
        EXPECT_FALSE(imaging::bmp::Read({bytes.data(), bytes.size()}, image)) << c.what;
        EXPECT_FALSE(image.IsValid()) << c.what;
    }
}

// Without the 14-byte file header the pixels follow the palette.
TEST(BmpReader, BareInfoHeaderIsRead) {
    Image source;
    ASSERT_TRUE(source.Create(3, 2, 8));
    source.ZeroPixels();
    source.Palette()[1] = {1, 2, 3, 0};
    source.StoredRow(1)[2] = 1;
    std::vector<uint8_t> bare(source.Dib(), source.Dib() + source.DibSize());
    Image image;
    ASSERT_TRUE(imaging::bmp::Read({bare.data(), bare.size()}, image));
    EXPECT_EQ(0, std::memcmp(image.Dib(), source.Dib(), source.DibSize()));
}

// RLE8: a run, a literal run, a delta and end of bitmap; skipped pixels are index 0.
TEST(BmpReader, RunLengthEscapes) {
    std::vector<uint8_t> bytes(14 + 40 + 1024, 0);
    bytes[0] = 'B', bytes[1] = 'M';
    imaging::WriteLe32(&bytes[10], 14 + 40 + 1024);
    imaging::WriteLe32(&bytes[14], 40);
    imaging::WriteLe32(&bytes[18], 6);
    imaging::WriteLe32(&bytes[22], 3);
    imaging::WriteLe16(&bytes[26], 1);
    imaging::WriteLe16(&bytes[28], 8);
    imaging::WriteLe32(&bytes[30], 1);  // BI_RLE8
    const uint8_t codes[] = {
        3, 7,              // three pixels of 7
        0, 3, 1, 2, 3, 0,  // a literal run of three, padded to a word
        0, 0,              // end of line
        0, 2, 2, 1,        // delta: two right, one up
        2, 9,              // two pixels of 9 (x = 2, 3 of the top row)
        0, 1,              // end of bitmap
    };
    bytes.insert(bytes.end(), std::begin(codes), std::end(codes));
    Image image;
    ASSERT_TRUE(imaging::bmp::Read({bytes.data(), bytes.size()}, image)) << image.LastError();
    const std::vector<std::vector<uint8_t>> stored = {{7, 7, 7, 1, 2, 3}, {0, 0, 0, 0, 0, 0}, {0, 0, 9, 9, 0, 0}};
    for (uint32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(std::vector<uint8_t>(image.StoredRow(y), image.StoredRow(y) + 6), stored[y]) << y;
    }
    // Cut inside the codes: refused.
    bytes.resize(bytes.size() - 4);
    Image cut;
    EXPECT_FALSE(imaging::bmp::Read({bytes.data(), bytes.size()}, cut));
}

// BITMAPCOREHEADER (OS/2 1.x): 16-bit unsigned sides and no top-down form,
// so a picture 32768 rows or more tall is still read bottom-up at its height.
TEST(BmpReader, CoreHeaderSidesAreUnsigned) {
    for (const uint32_t height : {3u, 32767u, 32768u, 40000u, 65535u}) {
        SCOPED_TRACE(height);
        const uint32_t stride = 4;  // 2 pixels at 1 bit, padded to 4 bytes
        std::vector<uint8_t> bytes(14 + 12 + 2 * 3, 0);
        bytes[0] = 'B', bytes[1] = 'M';
        imaging::WriteLe32(&bytes[10], uint32_t(bytes.size()));
        imaging::WriteLe32(&bytes[14], 12);
        imaging::WriteLe16(&bytes[18], 2);
        imaging::WriteLe16(&bytes[20], uint16_t(height));
        imaging::WriteLe16(&bytes[22], 1);
        imaging::WriteLe16(&bytes[24], 1);
        bytes[26 + 3] = bytes[26 + 4] = bytes[26 + 5] = 255;  // entry 1 white
        // The first stored row (the bottom of the picture) is the only one with a white pixel.
        bytes.resize(bytes.size() + size_t(stride) * height, 0);
        bytes[14 + 12 + 6] = 0x80;
        Image image;
        ASSERT_TRUE(imaging::bmp::Read({bytes.data(), bytes.size()}, image)) << image.LastError();
        EXPECT_EQ(image.Width(), 2u);
        ASSERT_EQ(image.Height(), height);
        EXPECT_EQ(image.StoredRow(0)[0], 0x80) << "the bottom row";
        EXPECT_EQ(image.StoredRow(height - 1)[0], 0) << "the top row";
    }
}

// A 2 x 2 BMP of index or colour 0 at `depth`, written to `path`; its bytes.
std::vector<uint8_t> WriteBlankBmp(const std::string& path, int depth) {
    Image source;
    source.Create(2, 2, depth);
    source.ZeroPixels();
    imaging::MemorySink sink;
    imaging::bmp::Write(source, sink);
    testing_support::WriteBytes(path, sink.bytes);
    return sink.bytes;
}

// ImageObject-level behaviour of reading.
// Readers that set pixels one index at a time never touch the unused bits of
// a row's last byte nor its padding; Create clears them, or the written files
// would carry whatever the memory held (different bytes from run to run).
TEST(ImageModel, CreateClearsTheBitsNoPixelUses) {
    struct Case {
        uint32_t width;
        int depth;
        size_t firstUnusedByte;  // from here to the row's end must read 0
        uint32_t height = 3;
    };
    // The last is a block large enough to be handed on from one image to the next.
    const Case cases[] = {{73, 4, 36}, {73, 1, 9}, {5, 8, 5}, {3, 24, 9}, {8, 1, 1}, {4093, 8, 4093, 400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " pixels at " + std::to_string(c.depth) + " bits");
        {
            // Leaves dirty memory of the same size for the next block to reuse.
            Image dirty;
            ASSERT_TRUE(dirty.Create(c.width, c.height, c.depth));
            std::memset(dirty.Pixels(), 0xFF, dirty.PixelBytes());
        }
        Image image;
        ASSERT_TRUE(image.Create(c.width, c.height, c.depth));
        for (uint32_t y = 0; y < c.height; ++y) {
            const uint8_t* row = image.StoredRow(y);
            for (size_t i = c.firstUnusedByte; i < image.RowStride(); ++i) EXPECT_EQ(row[i], 0) << "row " << y << " byte " << i;
        }
    }
}

// The size rules: both sides in 31 bits, the pixel bytes within the 32-bit
// biSizeImage field. The last rows' products pass 64 bits unless computed
// with care, which a 32-bit build has no wider integer for.
TEST(ImageModel, DimensionsAllowedAtTheEdges) {
    struct Case {
        uint64_t width, height;
        int depth;
        bool allowed;
    };
    const Case cases[] = {
        {1, 1, 1, true},
        {0, 1, 24, false},
        {1, 0, 24, false},
        {0x7FFFFFFF, 1, 1, true},
        {0x80000000, 1, 1, false},
        {1, 0x80000000, 1, false},
        {65536, 21845, 24, true},             // 196608-byte rows: 4294901760 bytes
        {65536, 21846, 24, false},            // 65536 bytes past 4 GiB
        {0x7FFFFFFF, 15, 1, true},            // 0x10000000-byte rows: 0xF0000000 bytes
        {0x7FFFFFFF, 16, 1, false},           // exactly 4 GiB
        {0x7FFFFFF0, 2, 8, true},             // 0xFFFFFFE0 bytes
        {0x7FFFFFFF, 0x7FFFFFFF, 24, false},  // 2^62 pixels of 24 bits
        {0x7FFFFFFF, 0x7FFFFFFF, 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(imaging::DimensionsAllowed(c.width, c.height, c.depth), c.allowed)
            << c.width << " x " << c.height << " at " << c.depth << " bits";
    }
}

// A bitmap the rules allow but the address space cannot hold is refused as
// a lack of memory: its size must not wrap into a small block the rows then
// overrun.
TEST(ImageModel, ABitmapPastTheAddressSpaceIsAMemoryError) {
    if (SIZE_MAX > 0xFFFFFFFFu) GTEST_SKIP() << "a 64-bit address space holds every allowed bitmap";
    // 0xFFFFFFE0 pixel bytes plus the header and 256 palette entries: past 2^32.
    Image image;
    EXPECT_FALSE(image.Create(0x7FFFFFF0, 2, 8));
    EXPECT_EQ(image.LastError(), "内存不足");
    EXPECT_EQ(image.Pixels(), nullptr);
}

TEST(ImageObject, DecodeKeepsTheHeldImageOnFailure) {
    testing_support::TemporaryFolder folder;
    WriteBlankBmp(folder.File("good.png"), 24);
    testing_support::WriteText(folder.File("text.bmp"), "hello");

    imaging::ImageObject object;
    EXPECT_FALSE(object.DecodeFromFile("a.b", 0));  // fewer than 4 bytes: the handle stays empty
    EXPECT_FALSE(object.IsLive());
    EXPECT_EQ(object.GetBpp(), 0);
    EXPECT_EQ(object.GetDIB(), nullptr);
    EXPECT_FALSE(object.EecodeToFile(folder.File("x.bmp"), 1));

    ASSERT_TRUE(object.DecodeFromFile(folder.File("good.png"), 0));
    EXPECT_EQ(object.image()->settings.formatCode, imaging::IMAGE_FORMAT_BMP);
    EXPECT_EQ(object.GetBpp(), 24);
    uint8_t* held = object.GetDIB();
    EXPECT_FALSE(object.DecodeFromFile(folder.File("missing.bmp"), 0));
    EXPECT_FALSE(object.DecodeFromFile(folder.File("text.bmp"), 0));
    EXPECT_EQ(object.image()->LastError(), "解码: 未知或错误的图像格式");
    EXPECT_EQ(object.GetDIB(), held);
    EXPECT_TRUE(object.IsValid());
    object.Free();
    EXPECT_FALSE(object.IsLive());
}

TEST(ImageObject, EncodeRefusals) {
    testing_support::TemporaryFolder folder;
    const std::vector<uint8_t> written = WriteBlankBmp(folder.File("in.bmp"), 8);
    imaging::ImageObject object;
    ASSERT_TRUE(object.DecodeFromFile(folder.File("in.bmp"), 0));
    for (int32_t code : {0, 6, 15, 16, -1}) {
        EXPECT_FALSE(object.EecodeToFile(folder.File("out.xyz"), code)) << code;
        EXPECT_EQ(object.image()->LastError(), "编码: 未知的图像格式");
        EXPECT_FALSE(testing_support::Exists(folder.File("out.xyz")));
    }
    EXPECT_FALSE(object.EecodeToFile("a.b", 1));
    EXPECT_TRUE(object.EecodeToFile(folder.File("out.bmp"), 1));
    EXPECT_EQ(testing_support::ReadBytes(folder.File("out.bmp")), written);
}

// Every reader starts from the default settings: nothing of one file leaks into the next.
TEST(ImageObject, SettingsDoNotCarryOverBetweenFiles) {
    testing_support::TemporaryFolder folder;
    WriteBlankBmp(folder.File("in.bmp"), 8);
    imaging::ImageObject object;
    ASSERT_TRUE(object.DecodeFromFile(folder.File("in.bmp"), 0));
    object.image()->settings.transparencyIndex = 5;
    object.image()->settings.frameLeft = 9;
    ASSERT_TRUE(object.DecodeFromFile(folder.File("in.bmp"), 0));
    EXPECT_EQ(object.image()->settings.transparencyIndex, -1);
    EXPECT_EQ(object.image()->settings.frameLeft, 0);
}

}  // namespace

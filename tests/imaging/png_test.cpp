/*
 * Tests PNG reading and writing from the pixels down to single chunks. Encode and Decode pass
 * files through memory; ParseChunks takes a file apart and JoinChunks puts it together with new
 * CRCs, so a test can inspect what the writer stored or hand the reader a file with one chunk
 * replaced. The reader is measured against the PngSuite references, on transparency and resolution
 * rules and on damaged input. The writer is checked by its chunks and by reading its files back,
 * and the last test converts JPEGs through the command-line driver.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "imaging/byte_sink.h"
#include "imaging/codecs/png.h"
#include "imaging/image.h"
#include "support/test_support.h"

namespace {

using imaging::Image;
using imaging::RgbQuad;
using testing_support::Picture;
using testing_support::Rgba;

// Length and CRC are not kept: JoinChunks works them out from the data, so an edited chunk stays
// consistent.
struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

// PNG stores numbers high byte first. The casts matter: a first byte of 0x80 or more, shifted by
// 24 as an int, would reach the sign bit.
uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Appends the high byte first: 300 becomes 00 00 01 2C.
void PutBe32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

// Takes the signature for granted and does not check CRCs. Parsing stops at a chunk that runs past
// the end, and the whole chunks before it are returned.
std::vector<Chunk> ParseChunks(const std::vector<uint8_t>& file) {
    std::vector<Chunk> chunks;
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const uint32_t length = Be32(&file[at]);
        if (at + 12 + length > file.size()) break;
        chunks.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8),
                          std::vector<uint8_t>(file.begin() + at + 8, file.begin() + at + 8 + length)});
        at += 12 + length;
    }
    return chunks;
}

// Rebuilds a file from chunks, with fresh CRCs.
std::vector<uint8_t> JoinChunks(const std::vector<Chunk>& chunks) {
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Chunk& chunk : chunks) {
        PutBe32(file, uint32_t(chunk.data.size()));
        const size_t typeAt = file.size();
        file.insert(file.end(), chunk.type.begin(), chunk.type.end());
        file.insert(file.end(), chunk.data.begin(), chunk.data.end());
        // The CRC covers the type and the data but not the length, hence the start at typeAt.
        PutBe32(file, uint32_t(crc32(0, &file[typeAt], uInt(file.size() - typeAt))));
    }
    return file;
}

// Gives the first chunk of that type, or null. The pointer leads into the caller's vector, so it
// holds only while that vector lives unchanged.
const Chunk* Find(const std::vector<Chunk>& chunks, const std::string& type) {
    for (const Chunk& chunk : chunks) {
        if (chunk.type == type) return &chunk;
    }
    return nullptr;
}

// Uses EXPECT because gtest's ASSERT macros need a function that returns void.
std::vector<uint8_t> Encode(Image& image) {
    imaging::MemorySink sink;
    EXPECT_TRUE(imaging::png::Write(image, sink)) << image.LastError();
    return sink.bytes;
}

// Settings are put back to their defaults first, so what a test finds in them afterwards was not
// left by an earlier use of the image.
bool Decode(const std::vector<uint8_t>& bytes, Image& image) {
    image.settings = imaging::ImageSettings{};
    return imaging::png::Read(imaging::ByteSource{bytes.data(), bytes.size()}, image);
}

// Palette index of a pixel at 8, 4 or 1 bits. The leftmost pixel is in the high bits: at 4 bits an
// even x is the high half of its byte, and at 1 bit x = 10 is in byte 1, shifted right by 5.
unsigned IndexAt(const Image& image, uint32_t x, uint32_t topDownY) {
    const uint8_t* row = image.TopDownRow(topDownY);
    switch (image.BitsPerPixel()) {
        case 8: return row[x];
        case 4: return (x & 1) ? row[x / 2] & 0x0F : row[x / 2] >> 4;
        default: return (row[x / 8] >> (7 - x % 8)) & 1;
    }
}


// A palette image whose pixels use the indices 0 .. usedIndices-1 in turn.
void MakePaletteImage(Image& image, uint32_t width, uint32_t height, int bits, unsigned usedIndices) {
    ASSERT_TRUE(image.Create(width, height, bits));
    image.ZeroPixels();
    RgbQuad* palette = image.Palette();
    // Each entry has its own colour, so a wrong index shows up as a wrong pixel: entry 5 is blue
    // 15, green 5, red 250. Blue wraps past entry 85, but green and red still tell the entries
    // apart.
    for (uint32_t i = 0; i < image.PaletteEntries(); ++i) palette[i] = RgbQuad{uint8_t(i * 3), uint8_t(i), uint8_t(255 - i), 0};
    for (uint32_t y = 0; y < height; ++y) {
        // The count runs on from row to row: with 20 pixels a row and 12 indices, the second row
        // starts at 20 % 12 = 8.
        for (uint32_t x = 0; x < width; ++x) testing_support::SetPixelIndex(image, x, y, (x + y * width) % usedIndices);
    }
}

// What a PngSuite file becomes: the depth by colour type and bit depth, read from its name.
int ExpectedDepth(const std::string& name) {
    // In basn3p02 the character at 4 is the colour type, and those at 6 and 7 are the bit depth.
    // That file becomes a 4-bit image, as there is no 2-bit result; 16-bit grey becomes 8 bits,
    // and types 2 and 6 become 24.
    const char colourType = name[4];
    const int bitDepth = std::stoi(name.substr(6, 2));
    switch (colourType) {
        case '0': return bitDepth == 1 ? 1 : bitDepth <= 4 ? 4 : 8;
        case '3': return bitDepth == 1 ? 1 : bitDepth <= 4 ? 4 : 8;
        case '4': return 8;
        default: return 24;
    }
}

// The gAMA value of a file, 0 without the chunk.
uint32_t GammaOf(const std::vector<uint8_t>& file) {
    for (const Chunk& chunk : ParseChunks(file)) {
        // gAMA holds the value times 100000, so 1.0 reads 100000.
        if (chunk.type == "gAMA" && chunk.data.size() == 4) return Be32(chunk.data.data());
    }
    return 0;
}

// Undoes the sRGB curve and stays on the 0..255 scale: 0 and 255 keep their values, and 128
// becomes about 55.
double SrgbToLinear(int value) {
    const double v = value / 255.0;
    return 255.0 * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}

// Compares each good PngSuite file pixel by pixel with a PAM picture of the same name. Files whose
// names begin with x are damaged on purpose and must leave no valid image behind.
TEST(PngReader, DecodesEveryGoodSuiteFileToItsReferenceAndRefusesTheBadOnes) {
    const std::string shared = testing_support::SharedDirectory();
    if (shared.empty()) GTEST_SKIP() << "shared conformance material is absent";
    const std::string suite = shared + "/conformance/pngsuite";
    int good = 0, bad = 0;
    for (const auto& entry : std::filesystem::directory_iterator(suite)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".png") continue;
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = testing_support::ReadBytes(entry.path().string());
        Image image;
        if (name[0] == 'x') {
            EXPECT_FALSE(Decode(bytes, image));
            EXPECT_FALSE(image.IsValid());
            ++bad;
            continue;
        }
        ++good;
        ASSERT_TRUE(Decode(bytes, image)) << image.LastError();
        EXPECT_EQ(image.BitsPerPixel(), ExpectedDepth(name));
        // Types 4 and 6 store alpha for each pixel and need an alpha layer. Transparency from tRNS
        // goes into the palette or the settings instead, and is worked into the pixels further
        // down.
        const bool alphaChannel = name[4] == '4' || name[4] == '6';
        EXPECT_EQ(image.AlphaIsValid(), alphaChannel);

        Picture reference;
        ASSERT_TRUE(testing_support::ReadPam(suite + "/reference/" + name.substr(0, name.size() - 4) + ".pam", reference));
        const Picture picture = testing_support::PictureOf(image);
        ASSERT_EQ(picture.width, reference.width);
        ASSERT_EQ(picture.height, reference.height);
        // The references keep the samples as stored, except for files whose gAMA
        // says linear (1.0) or 2.5: those were rendered as linear light and
        // encoded as sRGB, so they are compared after undoing that encoding.
        const uint32_t gamma = GammaOf(bytes);
        // The stored values for gamma 1.0 and 2.5.
        const bool linearReference = gamma == 100000 || gamma == 250000;
        // Depths up to 8 bits must match exactly. 16-bit samples may differ by one after being
        // reduced to 8 bits, and undoing the sRGB curve on rounded values may cost two levels.
        const double tolerance = linearReference ? 2.0 : name.substr(6, 2) == "16" ? 1 : 0;
        const auto& settings = image.settings;
        int mismatches = 0;
        // Stops after three bad pixels, so a file that is wrong throughout does not flood the log.
        for (uint32_t y = 0; y < picture.height && mismatches < 3; ++y) {
            for (uint32_t x = 0; x < picture.width && mismatches < 3; ++x) {
                const Rgba want = reference.pixels[size_t(y) * reference.width + x];
                Rgba got = picture.pixels[size_t(y) * picture.width + x];
                // Transparency not held in an alpha layer: palette alpha, or the
                // transparency index (palette and grey) or colour (24 bits).
                if (settings.paletteHasAlpha) got.alpha = image.Palette()[IndexAt(image, x, y)].reserved;
                // A value of 0 or more means there is transparency. Palette images compare the
                // pixel's index with it; a 24-bit image has no indices, so there the colour in
                // transparentColor decides.
                if (settings.transparencyIndex >= 0) {
                    const bool transparent =
                        image.BitsPerPixel() == 24
                            ? got.red == settings.transparentColor.red && got.green == settings.transparentColor.green &&
                                  got.blue == settings.transparentColor.blue
                            : IndexAt(image, x, y) == unsigned(settings.transparencyIndex);
                    got.alpha = transparent ? 0 : 255;
                }
                // a is the decoded sample and b the reference, which alone is converted when it
                // was rendered as linear light.
                const auto near = [&](int a, int b) {
                    return std::abs(a - (linearReference ? SrgbToLinear(b) : b)) <= tolerance;
                };
                // Alpha has no gamma curve, so it is compared as it stands, within one level at
                // most.
                if (!near(got.red, want.red) || !near(got.green, want.green) || !near(got.blue, want.blue) ||
                    std::abs(got.alpha - want.alpha) > (tolerance ? 1 : 0)) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(got.red) << " " << int(got.green) << " "
                                  << int(got.blue) << " " << int(got.alpha) << ", reference " << int(want.red) << " "
                                  << int(want.green) << " " << int(want.blue) << " " << int(want.alpha);
                    ++mismatches;
                }
            }
        }
    }
    // Guards against a pass over an empty or incomplete directory, where the loop would check
    // little or nothing.
    EXPECT_GT(good, 150);
    EXPECT_GT(bad, 10);
}

TEST(PngReader, PaletteTransparencyRules) {
    struct Case {
        const char* what;
        std::vector<uint8_t> trns;
        int transparencyIndex;
        bool paletteHasAlpha;
        std::vector<uint8_t> reserved;  // entries 0..3 after reading
    };
    // tRNS gives alpha for the first palette entries and may be shorter than the palette; entries
    // it leaves out are opaque, so {0, 64, 200} yields 255 for entry 3. A lone 0 is treated apart:
    // it becomes transparency index 0, and the reserved bytes stay 0.
    const Case cases[] = {
        {"single value 0 names entry 0 transparent", {0}, 0, false, {0, 0, 0, 0}},
        {"single value other than 0 is palette alpha", {128}, -1, true, {128, 255, 255, 255}},
        {"several values are palette alpha", {0, 64, 200}, -1, true, {0, 64, 200, 255}},
        {"no tRNS: opaque, no transparency", {}, -1, false, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image source;
        MakePaletteImage(source, 4, 4, 8, 4);
        std::vector<Chunk> chunks = ParseChunks(Encode(source));
        std::vector<Chunk> edited;
        for (const Chunk& chunk : chunks) {
            // A tRNS from the writer is dropped and the case's own is placed right behind PLTE,
            // since PNG wants it after the palette and before IDAT.
            if (chunk.type == "tRNS") continue;
            edited.push_back(chunk);
            if (chunk.type == "PLTE" && !c.trns.empty()) edited.push_back({"tRNS", c.trns});
        }
        Image image;
        ASSERT_TRUE(Decode(JoinChunks(edited), image)) << image.LastError();
        EXPECT_EQ(image.settings.transparencyIndex, c.transparencyIndex);
        EXPECT_EQ(image.settings.paletteHasAlpha, c.paletteHasAlpha);
        for (size_t i = 0; i < c.reserved.size(); ++i) EXPECT_EQ(image.Palette()[i].reserved, c.reserved[i]) << i;
    }
}

TEST(PngReader, ResolutionFromPhys) {
    struct Case {
        const char* what;
        std::optional<std::vector<uint8_t>> phys;  // absent: no chunk
        int dpiX, dpiY;
        int32_t pelsX, pelsY;
    };
    // Builds the nine data bytes of pHYs: two 32-bit counts and a unit, 1 for the metre and 0 for
    // none given.
    const auto phys = [](uint32_t x, uint32_t y, uint8_t unit) {
        std::vector<uint8_t> data;
        PutBe32(data, x);
        PutBe32(data, y);
        data.push_back(unit);
        return data;
    };
    // Dots per inch are pixels per metre times 0.0254, rounded: 1000 gives 25.4, so 25, and 2000
    // gives 50.8, so 51. The other way, 150 dpi is about 5905.5 a metre, kept as 5906. The last
    // two columns check that the bitmap header keeps the file's metre values; worked out again
    // from 25 dpi, 1000 would have turned into 984.
    const Case cases[] = {
        {"metre, 300 dpi", phys(11811, 11811, 1), 300, 300, 11811, 11811},
        {"metre, kept exactly in the header", phys(1000, 2000, 1), 25, 51, 1000, 2000},
        {"no unit: taken as dots per inch", phys(72, 150, 0), 72, 150, 2835, 5906},
        {"no chunk: 96 dpi", std::nullopt, 96, 96, 3780, 3780},
        {"zero values: 96 dpi", phys(0, 0, 1), 96, 96, 3780, 3780},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image source;
        ASSERT_TRUE(testing_support::MakeRgbImage(source, 3, 2, [](uint32_t, uint32_t) { return RgbQuad{1, 2, 3, 0}; }));
        std::vector<Chunk> edited;
        for (const Chunk& chunk : ParseChunks(Encode(source))) {
            // The writer's pHYs is replaced where it stands, so the chunk order stays valid, or
            // left out when the case has none.
            if (chunk.type == "pHYs") {
                if (c.phys) edited.push_back({"pHYs", *c.phys});
                continue;
            }
            edited.push_back(chunk);
        }
        Image image;
        ASSERT_TRUE(Decode(JoinChunks(edited), image)) << image.LastError();
        EXPECT_EQ(image.settings.xDotsPerInch, c.dpiX);
        EXPECT_EQ(image.settings.yDotsPerInch, c.dpiY);
        EXPECT_EQ(int32_t(imaging::ReadLe32(image.Dib() + imaging::header::biXPelsPerMeter)), c.pelsX);
        EXPECT_EQ(int32_t(imaging::ReadLe32(image.Dib() + imaging::header::biYPelsPerMeter)), c.pelsY);
    }
}

TEST(PngReader, RefusesDamagedFilesAfterTheSignature) {
    Image source;
    ASSERT_TRUE(testing_support::MakeRgbImage(source, 40, 30, [](uint32_t x, uint32_t y) {
        return RgbQuad{uint8_t(x * 5), uint8_t(y * 7), uint8_t(x ^ y), 0};
    }));
    const std::vector<uint8_t> good = Encode(source);
    std::vector<uint8_t> badIdatCrc = good;
    std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
    // IEND has no data, so it is the last 12 bytes of the file.
    std::vector<uint8_t> noEnd(good.begin(), good.end() - 12);
    std::vector<uint8_t> signatureOnly(good.begin(), good.begin() + 8);
    std::vector<uint8_t> hugeHeader = good;
    // IHDR width 2^31-1 (its CRC fixed below) is beyond the depth rule.
    hugeHeader[16] = 0x7F, hugeHeader[17] = hugeHeader[18] = hugeHeader[19] = 0xFF;
    // The CRC covers the 4 type bytes and 13 data bytes of IHDR, from offset 12, and is stored at
    // offset 29. With it correct, the width itself has to cause the refusal.
    const uint32_t crc = uint32_t(crc32(0, &hugeHeader[12], 17));
    hugeHeader[29] = uint8_t(crc >> 24), hugeHeader[30] = uint8_t(crc >> 16), hugeHeader[31] = uint8_t(crc >> 8),
    hugeHeader[32] = uint8_t(crc);
    // Finds the first IDAT and flips the first byte of its CRC, which lies behind 8 bytes of
    // length and type and the data. The compressed data itself stays intact.
    for (size_t at = 8; at + 12 <= badIdatCrc.size();) {
        const uint32_t length = Be32(&badIdatCrc[at]);
        if (std::memcmp(&badIdatCrc[at + 4], "IDAT", 4) == 0) {
            badIdatCrc[at + 8 + length] ^= 0xFF;
            break;
        }
        at += 12 + length;
    }
    const struct {
        const char* what;
        const std::vector<uint8_t>& bytes;
    } cases[] = {
        {"bad IDAT CRC", badIdatCrc},       {"cut in the image data", truncated}, {"no IEND", noEnd},
        {"signature only", signatureOnly}, {"width beyond the depth rule", hugeHeader},
    };
    // The undamaged file must decode, or the refusals below would prove nothing.
    Image check;
    ASSERT_TRUE(Decode(good, check));
    for (const auto& c : cases) {
        Image image;
        EXPECT_FALSE(Decode(c.bytes, image)) << c.what;
        EXPECT_FALSE(image.IsValid()) << c.what;
    }
}

// Damage anywhere in a file: the reader either decodes a whole image or
// refuses without one, and never reads outside the file (the sanitizer build).
TEST(PngReader, SurvivesTruncationAndFlippedBytes) {
    Image source;
    MakePaletteImage(source, 20, 12, 4, 16);
    // Makes the writer add a tRNS chunk, so that the damage falls on that as well.
    source.settings.transparencyIndex = 3;
    const std::vector<uint8_t> file = Encode(source);
    // Steps of three touch each chunk several times, as even an empty one is 12 bytes long.
    for (size_t at = 0; at < file.size(); at += 3) {
        for (const bool truncate : {true, false}) {
            std::vector<uint8_t> damaged = file;
            if (truncate) damaged.resize(at);
            else damaged[at] ^= 0xA5;
            Image image;
            const bool accepted = Decode(damaged, image);
            // Either outcome is allowed for a flipped byte, but success and a valid image must go
            // together. A cut file lacks at least part of IEND, so it must be refused.
            EXPECT_EQ(accepted, image.IsValid()) << at;
            if (truncate) {
                EXPECT_FALSE(accepted) << at;
            }
        }
    }
}

TEST(PngWriter, PaletteChunks) {
    struct Case {
        const char* what;
        uint32_t width, height;
        int bits;
        unsigned usedIndices;
        size_t plteEntries;
    };
    // The same ten indices give two results: 10,000 pixels get a PLTE of 10 entries, while 90,000
    // pixels keep all 256. At 1 bit both entries stay, even when the pixels use just one.
    const Case cases[] = {
        {"100 x 100 using 10 indices: PLTE cut to 10", 100, 100, 8, 10, 10},
        {"300 x 300 using 10 indices: all 256 kept", 300, 300, 8, 10, 256},
        {"4-bit using 3 indices: PLTE of 3", 10, 10, 4, 3, 3},
        {"1-bit: both entries, never cut", 10, 10, 1, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        MakePaletteImage(image, c.width, c.height, c.bits, c.usedIndices);
        const std::vector<uint8_t> file = Encode(image);
        const auto chunks = ParseChunks(file);
        const Chunk* ihdr = Find(chunks, "IHDR");
        ASSERT_TRUE(ihdr);
        // IHDR data starts with width and height, four bytes each, which puts the depth at 8, the
        // colour type at 9 and the interlace method at 12.
        EXPECT_EQ(ihdr->data[8], c.bits);  // bit depth
        EXPECT_EQ(ihdr->data[9], 3);       // colour type: palette
        EXPECT_EQ(ihdr->data[12], 0);      // not interlaced
        ASSERT_TRUE(Find(chunks, "PLTE"));
        EXPECT_EQ(Find(chunks, "PLTE")->data.size(), 3 * c.plteEntries);
        EXPECT_FALSE(Find(chunks, "tRNS"));
        ASSERT_TRUE(Find(chunks, "bKGD"));
        // For a palette image bKGD is a single palette index, not a colour.
        EXPECT_EQ(Find(chunks, "bKGD")->data.size(), 1u);
        Image back;
        ASSERT_TRUE(Decode(file, back));
        EXPECT_EQ(testing_support::PictureOf(back).pixels, testing_support::PictureOf(image).pixels);
    }
}

TEST(PngWriter, TransparencyIndexIsSwappedIntoEntryZero) {
    Image image;
    MakePaletteImage(image, 20, 20, 8, 12);
    image.settings.transparencyIndex = 5;
    // A copy of the whole bitmap, taken before encoding, shows that the swap happens in the output
    // and not in the image.
    const std::vector<uint8_t> before(image.Dib(), image.Dib() + image.DibSize());
    const std::vector<uint8_t> file = Encode(image);
    EXPECT_EQ(std::vector<uint8_t>(image.Dib(), image.Dib() + image.DibSize()), before) << "the image is only read";

    const auto chunks = ParseChunks(file);
    const Chunk* plte = Find(chunks, "PLTE");
    ASSERT_TRUE(plte);
    EXPECT_EQ(plte->data.size(), 3u * 12);
    const RgbQuad five = image.Palette()[5], zero = image.Palette()[0];
    // Entries 0 and 5 have changed places in PLTE. At three bytes an entry, byte 0 is the red of
    // entry 0, now 250, and byte 15 the red of entry 5, now 255.
    EXPECT_EQ(plte->data[0], five.red);
    EXPECT_EQ(plte->data[15], zero.red);
    ASSERT_TRUE(Find(chunks, "tRNS"));
    // With the transparent entry first, one tRNS byte is enough, and a lone 0 is the form that the
    // reader turns back into transparency index 0.
    EXPECT_EQ(Find(chunks, "tRNS")->data, std::vector<uint8_t>{0});
    EXPECT_EQ(Find(chunks, "bKGD")->data, std::vector<uint8_t>{0});

    Image back;
    ASSERT_TRUE(Decode(file, back));
    EXPECT_EQ(back.settings.transparencyIndex, 0);
    EXPECT_EQ(testing_support::PictureOf(back).pixels, testing_support::PictureOf(image).pixels);
    for (uint32_t y = 0; y < 20; ++y) {
        // The pixels must follow the swapped entries: those that had index 5 now have 0, and no
        // others do.
        for (uint32_t x = 0; x < 20; ++x) EXPECT_EQ(IndexAt(back, x, y) == 0, IndexAt(image, x, y) == 5);
    }
}

TEST(PngWriter, PaletteAlphaGoesIntoTrns) {
    Image image;
    // All 256 indices are in use, so no entry can be trimmed and tRNS has a value for each.
    MakePaletteImage(image, 300, 300, 8, 256);
    for (uint32_t i = 0; i < 256; ++i) image.Palette()[i].reserved = uint8_t(255 - i);
    image.settings.paletteHasAlpha = true;
    const auto chunks = ParseChunks(Encode(image));
    ASSERT_TRUE(Find(chunks, "tRNS"));
    const std::vector<uint8_t>& trns = Find(chunks, "tRNS")->data;
    ASSERT_EQ(trns.size(), 256u);
    for (size_t i = 0; i < trns.size(); ++i) EXPECT_EQ(trns[i], 255 - i);
}

TEST(PngWriter, TrueColourChunks) {
    struct Case {
        const char* what;
        bool alphaLayer;
        bool transparencyIndex;
        int colourType;
        std::vector<uint8_t> bkgd;
    };
    // bKGD for these colour types has three 16-bit samples, high byte first, so white is 0, 255
    // three times. A transparent colour alone also gives type 6, because the writer expresses it
    // as alpha, and it becomes the background too.
    const Case cases[] = {
        {"plain 24-bit: RGB, white background", false, false, 2, {0, 255, 0, 255, 0, 255}},
        {"alpha layer: RGBA", true, false, 6, {0, 255, 0, 255, 0, 255}},
        {"transparent colour: RGBA, background that colour", false, true, 6, {0, 10, 0, 20, 0, 30}},
        {"both: RGBA", true, true, 6, {0, 10, 0, 20, 0, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        // Every fourth pixel is the transparent colour (red 10, green 20, blue 30).
        ASSERT_TRUE(testing_support::MakeRgbImage(image, 16, 8, [](uint32_t x, uint32_t y) {
            // RgbQuad takes blue first. The other pixels have red 200, so they cannot match the
            // transparent colour's red of 10.
            return (x + y) % 4 == 0 ? RgbQuad{30, 20, 10, 0} : RgbQuad{uint8_t(x * 9), uint8_t(y * 20), 200, 0};
        }));
        image.SetResolution(300, 150);
        if (c.alphaLayer) {
            ASSERT_TRUE(image.AlphaCreate());
            // The 128 pixels get alpha 0 to 254 in steps of two, so a value that lands on another
            // pixel is noticed.
            for (size_t i = 0; i < 16 * 8; ++i) image.Alpha()[i] = uint8_t(i * 2);
        }
        if (c.transparencyIndex) {
            // At 24 bits the 0 just says that there is transparency; the colour set next decides
            // which pixels are clear.
            image.settings.transparencyIndex = 0;
            image.settings.transparentColor = RgbQuad{30, 20, 10, 0};
        }
        const Picture original = testing_support::PictureOf(image);
        const std::vector<uint8_t> file = Encode(image);
        EXPECT_EQ(image.AlphaIsValid(), c.alphaLayer) << "a temporary alpha layer does not stay";
        const auto chunks = ParseChunks(file);
        EXPECT_EQ(Find(chunks, "IHDR")->data[8], 8);
        EXPECT_EQ(Find(chunks, "IHDR")->data[9], c.colourType);
        EXPECT_FALSE(Find(chunks, "PLTE"));
        ASSERT_TRUE(Find(chunks, "bKGD"));
        EXPECT_EQ(Find(chunks, "bKGD")->data, c.bkgd);
        ASSERT_TRUE(Find(chunks, "pHYs"));
        const std::vector<uint8_t>& phys = Find(chunks, "pHYs")->data;
        // 300 and 150 dots per inch as pixels per metre, rounded, with unit 1 for the metre.
        EXPECT_EQ(Be32(&phys[0]), 11811u);
        EXPECT_EQ(Be32(&phys[4]), 5906u);
        EXPECT_EQ(phys[8], 1);

        Image back;
        ASSERT_TRUE(Decode(file, back));
        const Picture decoded = testing_support::PictureOf(back);
        for (size_t i = 0; i < original.pixels.size(); ++i) {
            Rgba want = original.pixels[i];
            // The transparent colour wins over the alpha layer: a matching pixel comes back with
            // alpha 0 whatever the layer held.
            if (c.transparencyIndex && want.red == 10 && want.green == 20 && want.blue == 30) want.alpha = 0;
            EXPECT_EQ(decoded.pixels[i], want) << i;
        }
    }
}

// libpng writes no more than 1,000,000 pixels a side by default; PNG itself
// allows 2^31 - 1, as the reader does.
TEST(PngWriter, WritesSidesPastAMillionPixels) {
    // Width and height each go past the limit in turn. At 1 bit, 16,000,001 pixels still take just
    // 2,000,001 bytes a row.
    const struct {
        uint32_t width, height;
        int bitsPerPixel;
    } cases[] = {
        {1000001, 1, 8},
        {1, 1000001, 8},
        {16000001, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.bitsPerPixel << " bits");
        Image image;
        ASSERT_TRUE(image.Create(c.width, c.height, c.bitsPerPixel));
        // The pixels are neither set nor compared here; the test is about the two sides, in IHDR
        // and after reading back.
        image.SetGrayPalette();
        const std::vector<uint8_t> file = Encode(image);
        const auto chunks = ParseChunks(file);
        ASSERT_TRUE(Find(chunks, "IHDR"));
        EXPECT_EQ(Be32(&Find(chunks, "IHDR")->data[0]), c.width);
        EXPECT_EQ(Be32(&Find(chunks, "IHDR")->data[4]), c.height);
        Image back;
        ASSERT_TRUE(Decode(file, back)) << back.LastError();
        EXPECT_EQ(back.Width(), c.width);
        EXPECT_EQ(back.Height(), c.height);
    }
}

// PLTE and tRNS hold one alpha per entry, so a palette image with an alpha
// layer of its own (a grey TGA or PNG with alpha, an icon's mask) is written
// through its palette; the pixels, alpha included, come back as they were.
TEST(PngWriter, PaletteImagesWithAnAlphaLayerKeepIt) {
    struct Case {
        const char* what;
        int bits;
        bool greyRamp;
        int transparencyIndex;
        int colourType;
        std::vector<uint8_t> bkgd;
    };
    // A grey ramp fits grey with alpha, so its bKGD is one 16-bit sample; the other palettes
    // become RGB with alpha and need three. With a transparency index the background is that
    // entry's colour: red 8, green 3, blue 4 for entry 1.
    const Case cases[] = {
        {"8-bit grey ramp: grey+alpha", 8, true, -1, 4, {0, 255}},
        {"8-bit colours: RGBA", 8, false, -1, 6, {0, 255, 0, 255, 0, 255}},
        {"4-bit colours: RGBA", 4, false, -1, 6, {0, 255, 0, 255, 0, 255}},
        {"1-bit colours with a transparency index: RGBA, that entry clear", 1, false, 1, 6, {0, 8, 0, 3, 0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        MakePaletteImage(image, 9, 5, c.bits, c.bits == 1 ? 2 : 16);
        RgbQuad* palette = image.Palette();
        for (uint32_t i = 0; i < image.PaletteEntries(); ++i) {
            // In the colour palette the three channels differ within each entry that the pixels
            // use, so exchanged channels show up. Entry 1 is blue 3 + 1, green 2 + 1 and red 1 +
            // 7.
            palette[i] = c.greyRamp ? RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0}
                                    : RgbQuad{uint8_t(3 + i), uint8_t(2 + i), uint8_t(1 + 7 * i), 0};
        }
        ASSERT_TRUE(image.AlphaCreate());
        // The 45 alpha values run from 0 to 220 without a repeat, so a shifted layer cannot pass.
        for (size_t i = 0; i < 9 * 5; ++i) image.Alpha()[i] = uint8_t(i * 5);
        image.settings.transparencyIndex = c.transparencyIndex;
        const Picture original = testing_support::PictureOf(image);

        const std::vector<uint8_t> file = Encode(image);
        const auto chunks = ParseChunks(file);
        EXPECT_EQ(Find(chunks, "IHDR")->data[8], 8);
        EXPECT_EQ(Find(chunks, "IHDR")->data[9], c.colourType);
        // The indices were resolved into samples and the alpha went into its own channel, so
        // neither palette chunk may remain.
        EXPECT_FALSE(Find(chunks, "PLTE"));
        EXPECT_FALSE(Find(chunks, "tRNS"));
        ASSERT_TRUE(Find(chunks, "bKGD"));
        EXPECT_EQ(Find(chunks, "bKGD")->data, c.bkgd);

        Image back;
        ASSERT_TRUE(Decode(file, back));
        ASSERT_TRUE(back.AlphaIsValid());
        const Picture decoded = testing_support::PictureOf(back);
        for (uint32_t y = 0; y < 5; ++y) {
            for (uint32_t x = 0; x < 9; ++x) {
                const size_t i = size_t(y) * 9 + x;
                Rgba want = original.pixels[i];
                // The layer's alpha is expected back except at the transparency index, where the
                // pixel is fully clear. In the cases with -1 no index matches, so the layer stands
                // alone.
                if (int(IndexAt(image, x, y)) == c.transparencyIndex) want.alpha = 0;
                EXPECT_EQ(decoded.pixels[i], want) << x << "," << y;
            }
        }
    }
}

TEST(PngWriter, FailsWhenTheSinkFails) {
    Image image;
    ASSERT_TRUE(testing_support::MakeRgbImage(image, 64, 64, [](uint32_t x, uint32_t y) {
        return RgbQuad{uint8_t(x * y), uint8_t(x), uint8_t(y), 0};
    }));
    const size_t full = Encode(image).size();
    // Failure is placed at the first byte, soon after the signature and IHDR (8 + 25 = 33 bytes),
    // half way, and at the last byte. The final limit checks that an error is still reported when
    // just the end of IEND is missing.
    for (size_t limit : {size_t(0), size_t(40), full / 2, full - 1}) {
        imaging::MemorySink sink;
        sink.limit = limit;
        EXPECT_FALSE(imaging::png::Write(image, sink)) << limit;
    }
}

TEST(PngConversion, CorpusJpegsBecomePngs) {
    SKIP_ON_WINDOWS("the driver runs from a POSIX shell here; the Windows driver is checked by tools/windows-test");
    const std::string shared = testing_support::SharedDirectory();
    if (shared.empty()) GTEST_SKIP() << "shared corpus is absent";
    testing_support::TemporaryFolder out;
    // Paths are quoted because the arguments pass through a shell, where a space would split them.
    std::string arguments = "--target PNG --out " + testing_support::ShellQuote(out.path());
    // A single run converts all the JPEGs; the count is compared with the driver's output lines
    // below.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(shared + "/corpus/main")) {
        if (entry.path().extension() != ".jpg") continue;
        arguments += " " + testing_support::ShellQuote(entry.path().string());
        ++files;
    }
    std::string output;
    EXPECT_EQ(testing_support::RunCli(arguments, output), 0);
    std::istringstream lines(output);
    std::string line;
    int succeeded = 0;
    while (std::getline(lines, line)) {
        // Each line of output must start with the word for success and a tab; rfind with position
        // 0 matches at the start of the line and nowhere else.
        EXPECT_EQ(line.rfind("成功\t", 0), 0u) << line;
        ++succeeded;
    }
    // An input that was passed over without a message would leave this count short.
    EXPECT_EQ(succeeded, files);
    // The results are read back as well, since a success line alone does not prove a readable PNG.
    for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
        Image image;
        EXPECT_TRUE(Decode(testing_support::ReadBytes(entry.path().string()), image)) << entry.path();
        EXPECT_EQ(image.BitsPerPixel(), 24);
    }
}

}  // namespace

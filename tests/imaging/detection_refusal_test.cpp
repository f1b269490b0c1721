// Why detection refused a file: the refusal of the first reader whose
// signature the file bears is the file's, classified as damage, a size too
// large to hold or memory that could not be had; a file no reader knows is
// not recognised, whatever the readers without a signature said of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/image_object.h"

namespace {

using imaging::ReadRefusal;

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}

// A bitmap file header and info header at 24 bits, a few pixel bytes after.
std::vector<uint8_t> BitmapHeader(uint32_t width, uint32_t height) {
    std::vector<uint8_t> bytes(54 + 16, 0);
    bytes[0] = 'B', bytes[1] = 'M';
    Put32(bytes, 2, uint32_t(bytes.size())), Put32(bytes, 10, 54), Put32(bytes, 14, 40);
    Put32(bytes, 18, width), Put32(bytes, 22, height);
    bytes[26] = 1, bytes[28] = 24;
    return bytes;
}

// A Targa header (no signature) declaring a huge true-colour picture.
std::vector<uint8_t> HugeTargaHeader() {
    std::vector<uint8_t> bytes(18 + 16, 0);
    bytes[2] = 2;  // uncompressed true colour
    bytes[12] = 0xFF, bytes[13] = 0xFF, bytes[14] = 0xFF, bytes[15] = 0xFF;
    bytes[16] = 24;
    return bytes;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

std::vector<uint8_t> Text(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(DetectionRefusal, TheReaderThatKnowsTheSignatureSpeaksForTheFile) {
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        ReadRefusal refusal;
        const char* errorStart;  // the start of the last-error text kept
    } cases[] = {
        {"a bitmap too large to hold", BitmapHeader(200000, 200000), ReadRefusal::kTooLarge, "BMP: "},
        {"a bitmap with no width", BitmapHeader(0, 10), ReadRefusal::kDamaged, "BMP: "},
        {"a bitmap without pixels", Cut(BitmapHeader(4, 4), 54), ReadRefusal::kDamaged, "BMP: "},
        {"a JPEG signature and nothing after it", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0}, ReadRefusal::kDamaged, "JPEG"},
        {"a PNG signature and nothing after it", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, ReadRefusal::kDamaged,
         "PNG"},
        {"a GIF signature and nothing after it", Text("GIF89a"), ReadRefusal::kDamaged, "GIF: "},
        {"text", Text("just some text, not an image\n"), ReadRefusal::kNotRecognised, "解码: 未知或错误的图像格式"},
        {"a Targa header is no signature", HugeTargaHeader(), ReadRefusal::kNotRecognised, "解码: 未知或错误的图像格式"},
        {"nothing", {}, ReadRefusal::kNotRecognised, "解码: 未知或错误的图像格式"},
    };
    for (const auto& c : cases) {
        imaging::Image image;
        ReadRefusal refusal = ReadRefusal::kNone;
        EXPECT_FALSE(imaging::Decode({c.bytes.data(), c.bytes.size()}, 0, image, refusal)) << c.what;
        EXPECT_EQ(refusal, c.refusal) << c.what;
        EXPECT_EQ(image.LastError().rfind(c.errorStart, 0), 0u) << c.what << ": " << image.LastError();
    }
}

TEST(DetectionRefusal, AFileReadLeavesNoRefusal) {
    imaging::ImageObject object;
    EXPECT_FALSE(object.DecodeFromFile("/no/such/file.bmp", 0));
    EXPECT_EQ(object.LastRefusal(), ReadRefusal::kCannotOpen);
    imaging::Image image;
    const std::vector<uint8_t> bytes = BitmapHeader(2, 2);
    ReadRefusal refusal = ReadRefusal::kDamaged;
    ASSERT_TRUE(imaging::Decode({bytes.data(), bytes.size()}, 0, image, refusal));
    EXPECT_EQ(refusal, ReadRefusal::kNone);
}

}  // namespace

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "imaging/byte_sink.h"
#include "imaging/codecs/gif_lzw.h"
#include "imaging/image_object.h"
#include "imaging/quantizer.h"
#include "imaging/gif_lzw_classic.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The encoder's sub-blocks for `indices` given to Add `rowLength` at a time.
Bytes Encode(int minimumCodeSize, const Bytes& indices, size_t rowLength) {
    imaging::MemorySink sink;
    auto encoder = std::make_unique<imaging::gif::LzwEncoder>(minimumCodeSize, sink);
    for (size_t at = 0; at < indices.size(); at += rowLength) {
        encoder->Add(indices.data() + at, std::min(rowLength, indices.size() - at));
    }
    encoder->Finish();
    return sink.bytes;
}

Bytes Classic(int minimumCodeSize, const Bytes& indices) {
    testing_support::ClassicLzwEncoder encoder(minimumCodeSize);
    encoder.Add(indices.data(), indices.size());
    return encoder.Finish();
}

Bytes RandomIndices(size_t count, const std::vector<uint8_t>& alphabet, uint32_t seed, int runLength = 1) {
    std::mt19937 random(seed);
    Bytes indices;
    while (indices.size() < count) {
        const uint8_t index = alphabet[random() % alphabet.size()];
        const int run = 1 + int(random() % runLength);
        for (int i = 0; i < run && indices.size() < count; ++i) indices.push_back(index);
    }
    return indices;
}

TEST(LzwEncoder, CodeStreamIsTheClassicCompressors) {
    std::vector<uint8_t> everyIndex(256);
    for (int i = 0; i < 256; ++i) everyIndex[i] = uint8_t(i);
    struct Case {
        const char* what;
        int minimumCodeSize;
        Bytes indices;
        size_t rowLength;
    } cases[] = {
        {"nothing at all", 8, {}, 1},
        {"one index", 8, {7}, 1},
        {"uniform noise over 256 indices", 8, RandomIndices(300000, everyIndex, 1), 640},
        {"runs of few indices: long strings", 8, RandomIndices(300000, {3, 9, 200}, 2, 40), 333},
        // Index 1 after 16 takes the classic table's slot 0 before "0 0"
        // is seen, so key 0 lies off its slot and strings are forgotten.
        {"0, 1 and 16: key 0 off its slot", 8, RandomIndices(400000, {0, 1, 16}, 3), 1000},
        {"0, 2, 32 and runs of 0", 8, RandomIndices(400000, {0, 0, 2, 32}, 4, 5), 77},
        {"every index in one long run of 0", 8, Bytes(100000, 0), 100000},
        {"2 bits, minimum code size 2", 2, RandomIndices(200000, {0, 1, 2, 3}, 5, 3), 1},
        {"1 bit as a GIF writes it", 2, RandomIndices(200000, {0, 1}, 6, 9), 31},
        {"4 bits", 4, RandomIndices(200000, {0, 1, 5, 15}, 7, 2), 4096},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Encode(c.minimumCodeSize, c.indices, c.rowLength), Classic(c.minimumCodeSize, c.indices)) << c.what;
    }
}

// Every corpus picture as the GIF target holds it (reduced to 256 colours
// where it is deeper), one row at a time.
TEST(LzwEncoder, CorpusCodeStreamsAreTheClassicCompressors) {
    const std::string folder = testing_support::SharedDirectory() + "/corpus/main";
    if (testing_support::SharedDirectory().empty() || !std::filesystem::exists(folder)) GTEST_SKIP() << "no corpus";
    int pictures = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        imaging::ImageObject object;
        if (!object.DecodeFromFile(entry.path().string(), imaging::IMAGE_FORMAT_UNKNOWN)) continue;
        if (object.GetBpp() > 8) {
            imaging::CQuantizer quantizer;
            quantizer.Create(256, 7);
            ASSERT_TRUE(quantizer.ProcessImage(object.GetDIB()));
            std::vector<imaging::RgbQuad> palette(256);
            quantizer.SetColorTable(palette);
            ASSERT_TRUE(object.DecreaseBpp(8, false, &palette, 256));
        }
        const imaging::Image& image = *object.image();
        if (image.BitsPerPixel() != 8) continue;
        Bytes indices;
        indices.reserve(size_t(image.Width()) * image.Height());
        for (uint32_t y = 0; y < image.Height(); ++y) {
            indices.insert(indices.end(), image.TopDownRow(y), image.TopDownRow(y) + image.Width());
        }
        EXPECT_TRUE(Encode(8, indices, image.Width()) == Classic(8, indices)) << entry.path();
        ++pictures;
    }
    EXPECT_GT(pictures, 20);
}

}  // namespace

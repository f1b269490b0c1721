#include "imaging/quantizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "conversion/batch.h"
#include "imaging/codecs/bmp.h"
#include "imaging/codecs/gif.h"
#include "imaging/image_object.h"
#include "imaging/reduction.h"
#include "imaging/quantizer_reference.h"
#include "support/test_support.h"

namespace imaging {
// Lets a test run the quantiser out of nodes.
struct QuantizerTestAccess {
    static void LimitChunks(CQuantizer& quantizer, size_t chunks) { quantizer.chunkAllowance_ = chunks; }
};
}  // namespace imaging

namespace {

using imaging::CQuantizer;
using imaging::Image;
using imaging::RgbQuad;

constexpr RgbQuad kRed{0, 0, 255, 0};
constexpr RgbQuad kBlue{255, 0, 0, 0};
constexpr RgbQuad kBlack{0, 0, 0, 0};

RgbQuad Rgb(uint8_t red, uint8_t green, uint8_t blue) {
    return RgbQuad{blue, green, red, 0};
}

// A one-row 24-bit image of these pixels, left to right.
void MakeRow(Image& image, const std::vector<RgbQuad>& pixels) {
    ASSERT_TRUE(testing_support::MakeRgbImage(image, uint32_t(pixels.size()), 1,
                                              [&](uint32_t x, uint32_t) { return pixels[x]; }));
}

// The batch run's GIF steps on the run's quantiser; `image` ends at 8 bits.
reference::Reduced ReduceInRun(CQuantizer& quantizer, Image& image) {
    quantizer.Create(256, 7);
    EXPECT_TRUE(quantizer.ProcessImage(image.Dib()));
    std::vector<RgbQuad> palette(256);
    quantizer.SetColorTable(palette);
    EXPECT_TRUE(imaging::DecreaseBpp(image, 8, false, &palette, 256));
    return reference::Reduced{reference::PaletteOf(image), reference::IndicesOf(image)};
}

// Reduces each image in turn in one run, the fast way and the literal way,
// and compares palettes, leaf counts and indices.
void ExpectSameAsReference(std::vector<Image*> images, const std::string& what) {
    CQuantizer quantizer;
    reference::Quantizer literal(256, 7);
    for (size_t i = 0; i < images.size(); ++i) {
        const reference::Reduced expected = reference::ReduceInRun(literal, *images[i]);
        const reference::Reduced actual = ReduceInRun(quantizer, *images[i]);
        EXPECT_EQ(quantizer.GetColorCount(), literal.leafCount()) << what << " image " << i;
        EXPECT_TRUE(actual.palette == expected.palette) << what << " image " << i;
        ASSERT_EQ(actual.indices.size(), expected.indices.size()) << what << " image " << i;
        size_t differing = 0;
        for (size_t p = 0; p < expected.indices.size(); ++p) differing += actual.indices[p] != expected.indices[p];
        EXPECT_EQ(differing, 0u) << what << " image " << i;
    }
}

constexpr std::pair<imaging::NearestSearch, const char*> kSearches[] = {
    {imaging::NearestSearch::kFastest, "fastest"},
    {imaging::NearestSearch::kSse2, "128-bit"},
    {imaging::NearestSearch::kPortable, "portable"},
};

struct SearchChoice {
    explicit SearchChoice(imaging::NearestSearch search) { imaging::ChooseNearestSearch(search); }
    ~SearchChoice() { imaging::ChooseNearestSearch(imaging::NearestSearch::kFastest); }
};

void RandomImage(Image& image, uint32_t width, uint32_t height, uint32_t seed, int spread) {
    std::mt19937 random(seed);
    // Smooth gradients with noise of `spread` levels, like a photograph; 255
    // gives uniform noise over the whole cube.
    ASSERT_TRUE(testing_support::MakeRgbImage(image, width, height, [&](uint32_t x, uint32_t y) {
        auto channel = [&](uint32_t base) {
            const int value = int(base % 256) + int(random() % (2 * spread + 1)) - spread;
            return uint8_t(std::clamp(value, 0, 255));
        };
        return RgbQuad{channel(x * 3 + y), channel(y * 2), channel(x + y * 5 / 3), 0};
    }));
}

// Every colour of the cube on a grid of step 4: 262144 colours, red rising
// with the stored rows, so the first pixel taken is black.
void ColourCube(Image& image) {
    ASSERT_TRUE(testing_support::MakeRgbImage(image, 64 * 64, 64, [](uint32_t x, uint32_t y) {
        return Rgb(uint8_t((63 - y) * 4), uint8_t(x / 64 * 4), uint8_t(x % 64 * 4));
    }));
}

TEST(ColourReduction, EdgeCasesOfARun) {
    struct Case {
        const char* what;
        std::vector<std::vector<RgbQuad>> images;  // reduced in this order in one run
        std::vector<RgbQuad> palette;              // the leaves; every later entry is black
        std::vector<uint8_t> lastIndices;          // of the last image
    };
    const RgbQuad colour = Rgb(17, 99, 200);
    const Case cases[] = {
        {"red and blue: tree order, not order of appearance", {{kRed, kBlue, kRed}}, {kBlue, kRed}, {1, 0, 1}},
        {"255 and 254 share a leaf, 509 / 2 rounds down", {{Rgb(255, 0, 0), Rgb(254, 0, 0)}}, {Rgb(254, 0, 0)}, {0, 0}},
        {"a single colour", {{colour, colour, colour, colour}}, {colour}, {0, 0, 0, 0}},
        {"all red, then all blue: the red leaf stays", {{kRed, kRed}, {kBlue, kBlue, kBlue}}, {kBlue, kRed}, {0, 0, 0}},
        {"lowest bits differ: one leaf", {{Rgb(11, 21, 31), Rgb(10, 20, 30)}}, {Rgb(10, 20, 30)}, {0, 0}},
    };
    for (const Case& c : cases) {
        CQuantizer quantizer;
        reference::Reduced reduced;
        for (const auto& pixels : c.images) {
            Image image;
            MakeRow(image, pixels);
            reduced = ReduceInRun(quantizer, image);
        }
        EXPECT_EQ(quantizer.GetColorCount(), c.palette.size()) << c.what;
        ASSERT_EQ(reduced.palette.size(), 256u) << c.what;
        for (size_t i = 0; i < 256; ++i) {
            const RgbQuad expected = i < c.palette.size() ? c.palette[i] : kBlack;
            EXPECT_EQ(reduced.palette[i], expected) << c.what << " entry " << i;
        }
        EXPECT_EQ(reduced.indices, c.lastIndices) << c.what;
    }
}

TEST(ColourReduction, ManyColoursEndWithFewerLeavesAndBlackIsNearestForTheDarkest) {
    Image cube;
    ColourCube(cube);
    // Pixel 0 of the bottom row is black, pixel 1 is (0, 0, 4).
    CQuantizer quantizer;
    const reference::Reduced reduced = ReduceInRun(quantizer, cube);
    const uint32_t leaves = quantizer.GetColorCount();
    EXPECT_EQ(leaves, 253u);
    EXPECT_EQ(reduced.palette[0], (RgbQuad{14, 14, 14, 0}));  // the darkest leaf is not black
    for (uint32_t i = leaves; i < 256; ++i) EXPECT_EQ(reduced.palette[i], kBlack) << i;
    EXPECT_EQ(reduced.indices[0], leaves);  // exact match with the first black entry
    EXPECT_EQ(reduced.indices[1], leaves);  // black strictly nearer than any leaf
}

TEST(ColourReduction, SameAsTheLiteralAlgorithmOnRandomImages) {
    struct Case {
        uint32_t width, height, seed;
        int spread;
    };
    const Case cases[] = {{1, 1, 1, 0}, {3, 5, 2, 255}, {64, 64, 3, 255}, {257, 131, 4, 6}, {501, 333, 5, 40}};
    for (const auto& [search, name] : kSearches) {
        SearchChoice choice(search);
        for (const Case& c : cases) {
            Image image;
            RandomImage(image, c.width, c.height, c.seed, c.spread);
            ExpectSameAsReference({&image}, std::string(name) + " search, random " + std::to_string(c.width) + "x" +
                                                std::to_string(c.height));
        }
    }
}

TEST(ColourReduction, SameAsTheLiteralAlgorithmOverOneRun) {
    // Later palettes carry the earlier images' leaves; the colour cube forces
    // reductions right up to the top levels.
    for (const auto& [search, name] : kSearches) {
        SearchChoice choice(search);
        Image first, second, third, fourth;
        RandomImage(first, 200, 150, 7, 20);
        ColourCube(second);
        RandomImage(third, 97, 61, 8, 255);
        MakeRow(fourth, {kRed, kBlue, Rgb(1, 2, 3)});
        ExpectSameAsReference({&first, &second, &third, &fourth}, std::string(name) + " search, run");
    }
}

TEST(ColourReduction, SameAsTheLiteralAlgorithmOnPhotographs) {
    // Through the image object, as the batch run calls it: kodim23 alone, then
    // kodim24 and kodim23 in one run.
    const std::string folder = testing_support::SharedDirectory() + "/corpus/main/";
    if (testing_support::SharedDirectory().empty() || !std::filesystem::exists(folder + "bgr-kodim23.bmp")) {
        GTEST_SKIP() << "no corpus";
    }
    const std::vector<std::vector<const char*>> runs = {{"bgr-kodim23.bmp"}, {"bgr-kodim24.bmp", "bgr-kodim23.bmp"}};
    for (const auto& run : runs) {
        CQuantizer quantizer;
        reference::Quantizer literal(256, 7);
        imaging::ImageObject object;
        for (const char* name : run) {
            ASSERT_TRUE(object.DecodeFromFile(folder + name, imaging::IMAGE_FORMAT_UNKNOWN)) << name;
            ASSERT_EQ(object.GetBpp(), 24) << name;
            const reference::Reduced expected = reference::ReduceInRun(literal, *object.image());
            quantizer.Create(256, 7);
            EXPECT_TRUE(quantizer.ProcessImage(object.GetDIB()));
            std::vector<RgbQuad> palette(256);
            quantizer.SetColorTable(palette);
            ASSERT_TRUE(object.DecreaseBpp(8, false, &palette, 256)) << name;
            EXPECT_EQ(quantizer.GetColorCount(), literal.leafCount()) << name;
            EXPECT_TRUE(reference::PaletteOf(*object.image()) == expected.palette) << name;
            EXPECT_TRUE(reference::IndicesOf(*object.image()) == expected.indices) << name;
        }
    }
}

TEST(Quantizer, PaletteImagesAndDepthsAgreeWithTheLiteralAlgorithm) {
    // 8, 4 and 1 bits take the palette entry's colour and its reserved byte
    // as alpha.
    for (int depth : {8, 4, 1}) {
        Image image;
        ASSERT_TRUE(image.Create(37, 9, depth));
        std::mt19937 random(depth);
        for (uint32_t i = 0; i < image.PaletteEntries(); ++i) {
            image.Palette()[i] = RgbQuad{uint8_t(random()), uint8_t(random()), uint8_t(random()), uint8_t(random())};
        }
        for (size_t i = 0; i < image.PixelBytes(); ++i) image.Pixels()[i] = uint8_t(random());
        CQuantizer quantizer;
        reference::Quantizer literal(256, 7);
        quantizer.Create(256, 7);
        EXPECT_TRUE(quantizer.ProcessImage(image.Dib())) << depth;
        literal.ProcessImage(image.Dib());
        std::vector<RgbQuad> actual(256), expected(256);
        quantizer.SetColorTable(actual);
        literal.SetColorTable(expected);
        EXPECT_EQ(quantizer.GetColorCount(), literal.leafCount()) << depth;
        EXPECT_TRUE(actual == expected) << depth;
    }
}

TEST(Quantizer, CreateSettings) {
    struct Case {
        uint32_t maxColors, colorBits;
        uint32_t leavesOfRedPair;  // 255 and 254: one leaf unless the leaves sit at level 8
    };
    const Case cases[] = {
        {256, 7, 1},
        {256, 8, 2},
        {256, 9, 2},           // above 7 becomes 8
        {256, 0x80000000u, 2}, // compared as unsigned: a "negative" count is above 7 too
        {256, 6, 1},
    };
    for (const Case& c : cases) {
        CQuantizer quantizer;
        EXPECT_TRUE(quantizer.Create(c.maxColors, c.colorBits));
        Image image;
        MakeRow(image, {Rgb(255, 0, 0), Rgb(254, 0, 0)});
        EXPECT_TRUE(quantizer.ProcessImage(image.Dib()));
        EXPECT_EQ(quantizer.GetColorCount(), c.leavesOfRedPair) << c.colorBits;
    }

    // Below 16 colours the tree still keeps 16 leaves, and the palette merges
    // them in runs weighted by their pixel counts.
    for (uint32_t maxColors : {1u, 4u, 10u, 15u}) {
        Image image;
        RandomImage(image, 40, 40, maxColors, 255);
        CQuantizer quantizer;
        reference::Quantizer literal(maxColors, 7);
        quantizer.Create(maxColors, 7);
        quantizer.ProcessImage(image.Dib());
        literal.ProcessImage(image.Dib());
        EXPECT_LE(quantizer.GetColorCount(), 16u);
        EXPECT_EQ(quantizer.GetColorCount(), literal.leafCount());
        std::vector<RgbQuad> actual(256), expected(256);
        quantizer.SetColorTable(actual);
        literal.SetColorTable(expected);
        EXPECT_TRUE(actual == expected) << maxColors;
    }
}

TEST(Quantizer, LifecycleAndRefusals) {
    Image image;
    MakeRow(image, {kRed, kBlue});
    std::vector<RgbQuad> palette(256);

    CQuantizer empty;  // every operation but Create does nothing
    EXPECT_FALSE(empty.ProcessImage(image.Dib()));
    EXPECT_EQ(empty.GetColorCount(), 0u);
    empty.SetColorTable(palette);
    EXPECT_EQ(palette[0], kBlack);
    empty.Free();

    CQuantizer quantizer;
    ASSERT_TRUE(quantizer.Create(256, 7));
    EXPECT_FALSE(quantizer.Create(16, 2));  // live: nothing changes
    EXPECT_FALSE(quantizer.ProcessImage(nullptr));
    EXPECT_TRUE(quantizer.ProcessImage(image.Dib()));
    EXPECT_EQ(quantizer.GetColorCount(), 2u);

    // Unsupported depths and empty sizes, in a hand-made header.
    for (auto [bitCount, width, expected] : {std::tuple{16, 4, false}, {32, 4, false}, {2, 4, false}, {0, 4, false},
                                             {24, 0, true}, {24, -3, true}}) {
        std::vector<uint8_t> dib(40 + 64, 0x77);
        imaging::WriteLe32(dib.data() + imaging::header::biSize, 40);
        imaging::WriteLe32(dib.data() + imaging::header::biWidth, uint32_t(width));
        imaging::WriteLe32(dib.data() + imaging::header::biHeight, 2);
        imaging::WriteLe16(dib.data() + imaging::header::biBitCount, uint16_t(bitCount));
        imaging::WriteLe32(dib.data() + imaging::header::biClrUsed, 0);
        EXPECT_EQ(quantizer.ProcessImage(dib.data()), expected) << bitCount << " bits, width " << width;
        EXPECT_EQ(quantizer.GetColorCount(), 2u) << bitCount << " bits, width " << width;
    }

    // A one-entry array is not written.
    std::vector<RgbQuad> single(1);
    quantizer.SetColorTable(single);
    EXPECT_EQ(single[0], kBlack);
    // An array shorter than the leaves takes as many as fit.
    std::vector<RgbQuad> two(2);
    quantizer.SetColorTable(two);
    EXPECT_EQ(two, (std::vector<RgbQuad>{kBlue, kRed}));

    quantizer.Free();
    EXPECT_FALSE(quantizer.IsLive());
    EXPECT_EQ(quantizer.GetColorCount(), 0u);
    ASSERT_TRUE(quantizer.Create(256, 7));  // a new run starts with an empty tree
    MakeRow(image, {kRed});
    EXPECT_TRUE(quantizer.ProcessImage(image.Dib()));
    EXPECT_EQ(quantizer.GetColorCount(), 1u);
}

TEST(Quantizer, NodeThatCannotBeAllocatedRefusesAndKeepsTheTreeSound) {
    Image image;
    RandomImage(image, 300, 200, 11, 255);

    CQuantizer none;
    none.Create(256, 7);
    imaging::QuantizerTestAccess::LimitChunks(none, 0);
    EXPECT_FALSE(none.ProcessImage(image.Dib()));
    EXPECT_EQ(none.GetColorCount(), 0u);

    CQuantizer some;
    some.Create(256, 7);
    imaging::QuantizerTestAccess::LimitChunks(some, 1);
    EXPECT_FALSE(some.ProcessImage(image.Dib()));
    const uint32_t leaves = some.GetColorCount();
    EXPECT_GT(leaves, 0u);
    EXPECT_LE(leaves, 256u);
    std::vector<RgbQuad> palette(256);
    some.SetColorTable(palette);
    // With nodes to spare again the same tree takes the rest.
    imaging::QuantizerTestAccess::LimitChunks(some, SIZE_MAX);
    EXPECT_TRUE(some.ProcessImage(image.Dib()));
    EXPECT_LE(some.GetColorCount(), 256u);
}

// The run over several 24-bit files with the GIF target, each written GIF
// read back and compared with the literal reduction of the same run.
class GifWindow : public conversion::ConversionWindow {
public:
    explicit GifWindow(std::string directory) : directory_(std::move(directory)) {}
    int FormatSelection() override { return 1; }
    std::string OutputDirectory() override { return directory_; }
    void ShowMessage(const std::string&) override {}

private:
    std::string directory_;
};

bool GifWriterAvailable() {
    Image image;
    if (!image.Create(2, 2, 8)) return false;
    image.ZeroPixels();
    imaging::MemorySink sink;
    return imaging::gif::Write(image, sink);
}

TEST(ColourReduction, GifRunMatchesTheLiteralAlgorithm) {
    if (!GifWriterAvailable()) GTEST_SKIP() << "the GIF writer refuses 8-bit images";
    testing_support::TemporaryFolder in, out;
    std::vector<std::unique_ptr<Image>> sources;
    for (uint32_t i = 0; i < 3; ++i) {
        auto image = std::make_unique<Image>();
        if (i == 1) MakeRow(*image, {kRed, kBlue, Rgb(3, 200, 90)});
        else RandomImage(*image, 120 + 17 * i, 80, 20 + i, i == 0 ? 255 : 12);
        imaging::MemorySink sink;
        ASSERT_TRUE(imaging::bmp::Write(*image, sink));
        testing_support::WriteBytes(in.File("image" + std::to_string(i) + ".bmp"), sink.bytes);
        sources.push_back(std::move(image));
    }
    conversion::FileList list;
    for (uint32_t i = 0; i < 3; ++i) {
        const std::string name = "image" + std::to_string(i) + ".bmp";
        list.AppendRow(in.File(name), name);
    }
    GifWindow window(out.path());
    conversion::StartConversion(list, window);

    reference::Quantizer literal(256, 7);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list.GetCell(int(i), 2), "成功") << i;
        const reference::Reduced expected = reference::ReduceInRun(literal, *sources[i]);
        imaging::ImageObject written;
        ASSERT_TRUE(written.DecodeFromFile(out.File("image" + std::to_string(i) + ".gif"), 0)) << i;
        const Image& gif = *written.image();
        ASSERT_EQ(gif.BitsPerPixel(), 8) << i;
        EXPECT_EQ(reference::IndicesOf(gif), expected.indices) << i;
        for (uint32_t entry = 0; entry < gif.PaletteEntries() && entry < 256; ++entry) {
            const RgbQuad got = gif.Palette()[entry], want = expected.palette[entry];
            EXPECT_TRUE(got.red == want.red && got.green == want.green && got.blue == want.blue)
                << i << " entry " << entry;
        }
    }
}

}  // namespace

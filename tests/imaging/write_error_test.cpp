// Every writer reports a write that did not go through: a sink that stops
// taking bytes at any point makes the write fail.
#include <gtest/gtest.h>

#include "imaging/codecs/registry.h"
#include "imaging/image.h"
#include "support/test_support.h"

namespace {

struct WriterCase {
    int32_t formatCode;
    int depth;
};

// The seed is fixed, so each run writes the same pixels. Noise hardly compresses, which keeps the
// output long enough to be cut in the middle.
void FillNoise(imaging::Image& image) {
    uint32_t state = 12345;
    for (uint32_t y = 0; y < image.Height(); ++y) {
        uint8_t* row = image.StoredRow(y);
        for (size_t x = 0; x < image.RowStride(); ++x) {
            state = state * 1103515245 + 12345;
            // The low bits of this generator repeat after a few steps, so the byte is taken from
            // bits 16 to 23.
            row[x] = uint8_t(state >> 16);
        }
    }
    for (uint32_t i = 0; i < image.PaletteEntries(); ++i) image.Palette()[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
}

TEST(WriteErrors, EveryWriterFailsWhenTheSinkStops) {
    const WriterCase cases[] = {
        {imaging::IMAGE_FORMAT_BMP, 24}, {imaging::IMAGE_FORMAT_BMP, 8},  {imaging::IMAGE_FORMAT_GIF, 8},
        {imaging::IMAGE_FORMAT_GIF, 1},  {imaging::IMAGE_FORMAT_JPG, 24}, {imaging::IMAGE_FORMAT_JPG, 8},
        {imaging::IMAGE_FORMAT_PNG, 24}, {imaging::IMAGE_FORMAT_PNG, 4},  {imaging::IMAGE_FORMAT_ICO, 24},
        {imaging::IMAGE_FORMAT_ICO, 8},
    };
    for (const WriterCase& c : cases) {
        const imaging::Codec* codec = imaging::CodecForFormat(c.formatCode);
        ASSERT_TRUE(codec && codec->write);
        imaging::Image image;
        ASSERT_TRUE(image.Create(64, 48, c.depth));
        FillNoise(image);
        imaging::MemorySink whole;
        // The uncut write supplies the size that the limits derive from. After a failed one that
        // size means nothing, and at 0 the limit size - 1 would wrap.
        if (!codec->write(image, whole) || whole.failed()) {
            ADD_FAILURE() << codec->name << " " << c.depth << " bits cannot be written: " << image.LastError();
            continue;
        }
        const size_t size = whole.bytes.size();
        // An output of 900 bytes gives the limits 0, 1, 13, 300, 450 and 899. The last one loses a
        // single byte, which catches a writer that ignores its final write.
        for (size_t limit : {size_t(0), size_t(1), size_t(13), size / 3, size / 2, size - 1}) {
            imaging::MemorySink cut;
            cut.limit = limit;
            // A writer may return true here as long as the sink has recorded the failure.
            const bool reported = !codec->write(image, cut) || cut.failed();
            EXPECT_TRUE(reported) << codec->name << " " << c.depth << " bits, sink stops at " << limit << " of "
                                  << size;
            EXPECT_TRUE(cut.failed()) << codec->name;
        }
    }
}

}  // namespace

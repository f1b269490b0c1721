#include "imaging/bitmap_blocks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

namespace {

// A picture's released block serves the run's next picture of about the
// same size (a folder's photographs differ by a few rows), cleared again;
// one much smaller or larger gets a block of its own.
TEST(BitmapBlocks, TheNextPictureOfAboutTheSameSizeTakesTheReleasedBlock) {
    constexpr size_t kMB = 1000 * 1000;
    const struct {
        size_t first;
        size_t second;
        bool reused;
    } cases[] = {
        {1 * kMB, 1 * kMB, true},
        {1000 * 1000, 1040 * 1000, true},  // a few rows more
        {1100 * 1000, 1000 * 1000, true},  // a few rows fewer
        {2300 * 1000, 2600 * 1000, true},  // 768 x 1024 against 850 x 1024 at 3 bytes
        {3 * kMB, 1 * kMB, false},         // would waste more than half
        {1 * kMB, 3 * kMB, false},         // does not hold it
        {40 * kMB, 41 * kMB, false},       // large blocks keep their own size
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        imaging::BitmapBlocks blocks(size_t(256) << 20);
        imaging::BitmapBlocksScope scope(blocks, 0);
        uint8_t* first = imaging::AllocateBitmapBlock(c.first);
        ASSERT_NE(first, nullptr);
        std::memset(first, 0xA5, c.first);
        imaging::ReleaseBitmapBlock(first);
        uint8_t* second = imaging::AllocateBitmapBlock(c.second);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second == first, c.reused);
        EXPECT_TRUE(std::all_of(second, second + c.second, [](uint8_t b) { return b == 0; }));
        imaging::ReleaseBitmapBlock(second);
    }
}

}  // namespace

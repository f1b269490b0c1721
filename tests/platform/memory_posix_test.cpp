#include "platform/memory.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

// The program's posix_memalign (large blocks on large pages) keeps the
// function's contract, which the C decoders count on.
struct AlignedCase {
    size_t alignment;
    size_t size;
    int result;
};
constexpr AlignedCase kAlignedCases[] = {
    {sizeof(void*), 100, 0},
    {64, 0, 0},                        // a block that can be freed
    {64, size_t(8) << 20, 0},          // large: on large pages where the system has them
    {4096, (size_t(5) << 20) + 3, 0},
    {size_t(2) << 20, size_t(6) << 20, 0},
    {0, 64, EINVAL},
    {3, 64, EINVAL},                   // not a power of two
    {sizeof(void*) / 2, 64, EINVAL},   // below a pointer's size
    {64, SIZE_MAX - 4096, ENOMEM},
    // (The sanitizers' own posix_memalign, which they keep, stops the test
    // on a refusal instead.)
};

TEST(PosixMemalign, KeepsItsContract) {
    for (const AlignedCase& c : kAlignedCases) {
        SCOPED_TRACE(testing::Message() << c.alignment << " " << c.size);
        if (c.result != 0 && testing_support::kSanitized) continue;
        void* block = reinterpret_cast<void*>(uintptr_t(1));
        const int result = posix_memalign(&block, c.alignment, c.size);
        EXPECT_EQ(result, c.result);
        if (result != 0) {
            EXPECT_EQ(block, reinterpret_cast<void*>(uintptr_t(1)));  // left alone
            continue;
        }
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % c.alignment, 0u);
        if (c.size > 0) {
            std::memset(block, 0xa5, c.size);
            EXPECT_EQ(static_cast<unsigned char*>(block)[c.size - 1], 0xa5);
        }
        std::free(block);
    }
}

// Blocks of new, large or small, are whole and go back with delete.
TEST(OperatorNew, LargeAndSmallBlocksAreWhole) {
    for (size_t size : {size_t(1), size_t(4096), (size_t(4) << 20) - 1, size_t(4) << 20, (size_t(12) << 20) + 5}) {
        SCOPED_TRACE(size);
        std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
        std::memset(block.get(), 0x3c, size);
        EXPECT_EQ(block[0], 0x3c);
        EXPECT_EQ(block[size - 1], 0x3c);
    }
}

}  // namespace

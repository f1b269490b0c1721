/*
 * Pins the test process itself to one core, reads the count, and restores the old mask before
 * checking.
 */
#include "platform/cores.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

// A process whose affinity allows one core counts one.
TEST(UsableCoreCount, FollowsTheProcessAffinity) {
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    // Two's complement leaves the lowest set bit: 1100 & 0100 gives 0100.
    const DWORD_PTR lowest = process & (~process + 1);
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
    const unsigned pinned = platform::UsableCoreCount();
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process));
    EXPECT_EQ(pinned, 1u);
    EXPECT_GE(platform::UsableCoreCount(), 1u);
}

}  // namespace

#include "imaging/parallel.h"

#include <gtest/gtest.h>

namespace {

// Shares take only cores that no other share holds, never fewer than the
// calling thread, and give back exactly what they took.
TEST(CoreShare, TakesOnlyFreeCoresAndGivesThemBack) {
    const unsigned cores = imaging::CoreCount();
    {
        imaging::CoreShare alone(1);
        EXPECT_EQ(alone.threads(), 1u) << "asking for one thread takes no core";
    }
    {
        imaging::CoreShare all(2 * cores);
        EXPECT_EQ(all.threads(), cores) << "the calling thread and every other core";
        imaging::CoreShare nested(cores);
        EXPECT_EQ(nested.threads(), 1u) << "nothing left: the calling thread alone";
        all.KeepOnly(2);
        EXPECT_EQ(all.threads(), std::min(2u, cores));
        {
            imaging::CoreShare after(cores);
            EXPECT_EQ(after.threads(), cores - all.threads() + 1) << "what KeepOnly gave back";
        }
        EXPECT_EQ(all.Grow(cores), cores) << "taken again once free";
    }
    imaging::CoreShare again(cores);
    EXPECT_EQ(again.threads(), cores) << "every share gone: every core free";
}

}  // namespace

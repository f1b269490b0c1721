#include "platform/cores.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "imaging/parallel.h"

namespace {

// A process pinned to some cores counts only those (taskset, a container's
// CPU set), and the work it splits follows.
TEST(UsableCoreCount, FollowsTheProcessAffinity) {
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(platform::UsableCoreCount(), unsigned(CPU_COUNT(&original)));
    int first = 0;
    while (!CPU_ISSET(first, &original)) ++first;

    // In a child, so that the test process keeps its own cores.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(2);
        _exit(platform::UsableCoreCount() == 1 && imaging::CoreCount() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "pinned to one core, the count is 1";
}

}  // namespace

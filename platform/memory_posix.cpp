#include "platform/memory.h"

#include <sys/mman.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdint>

namespace platform {

void AdviseLargePages(void* start, size_t size) {
#ifdef MADV_HUGEPAGE
    // Only whole 2 MiB pages inside the block can be large; the advice is a
    // hint, so a refusal is no failure.
    constexpr uintptr_t kLargePage = uintptr_t(2) << 20;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + size) & ~(kLargePage - 1);
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)start;
    (void)size;
#endif
}

void ReturnFreedMemoryPromptly() {
#ifdef __GLIBC__
    // glibc raises its mmap threshold (up to 32 MiB) and its trim threshold
    // each time a large block is freed, after which blocks of several MiB
    // come from, and stay in, the arena of the thread that made them;
    // malloc_trim cannot reach the free top of a thread's arena. Fixed
    // thresholds keep blocks of 256 KiB and more out of the arenas.
    static const bool set = [] {
        mallopt(M_MMAP_THRESHOLD, 256 * 1024);
        mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
        return true;
    }();
    (void)set;
#endif
}

void ReturnFreeMemory() {
#ifdef __GLIBC__
    // glibc keeps freed blocks below its mmap threshold (which rises to 32 MiB
    // as large blocks come and go) in its arenas, one per thread that
    // allocated; malloc_trim gives every arena's free pages back.
    malloc_trim(0);
#endif
}

}  // namespace platform

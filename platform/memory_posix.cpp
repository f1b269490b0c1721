#include "platform/memory.h"

#include <sys/mman.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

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
    // thresholds keep blocks of 256 KiB and more out of the arenas. A
    // thread's arena gives back its free top only when a free finds it past
    // the trim threshold (malloc_trim leaves it), so a low one keeps each of
    // the run's arenas from holding up to a megabyte after the run.
    static const bool set = [] {
        mallopt(M_MMAP_THRESHOLD, 256 * 1024);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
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

// Blocks that C++ code asks for with new (a codec library's picture planes:
// libheif makes eight or nine of 3 to 36 MB for a 12-megapixel photograph,
// each a fresh mapping of its own under the thresholds above, which it zeroes
// before it decodes into it) are backed by large pages from 4 MiB, as the
// bitmaps are: their first touch then costs a fault for every 2 MiB, not for
// every 4 KiB. Under the sanitizers, whose runtimes keep their own new, the
// program keeps theirs. The library's delete frees what malloc gave.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define IMGBATCH_OWN_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define IMGBATCH_OWN_NEW 0
#endif
#endif
#ifndef IMGBATCH_OWN_NEW
#define IMGBATCH_OWN_NEW 1
#endif

#if IMGBATCH_OWN_NEW
namespace {
constexpr std::size_t kLargePagesFrom = std::size_t(4) << 20;
}

void* operator new(std::size_t size) {
    for (;;) {
        if (void* block = std::malloc(size != 0 ? size : 1)) {
            if (size >= kLargePagesFrom) platform::AdviseLargePages(block, size);
            return block;
        }
        const std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

#ifdef __GLIBC__
// The same for the C decoders' aligned blocks (dav1d's and libde265's
// pictures and their per-frame buffers), which they take with
// posix_memalign: glibc's memalign gives what it would, and free takes it back.
extern "C" int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* aligned = memalign(alignment, size != 0 ? size : 1);
    if (!aligned) return ENOMEM;
    if (size >= kLargePagesFrom) platform::AdviseLargePages(aligned, size);
    *block = aligned;
    return 0;
}
#endif
#endif

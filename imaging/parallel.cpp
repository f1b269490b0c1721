#include "imaging/parallel.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace imaging {

unsigned CoreCount() {
    return std::max(1u, std::thread::hardware_concurrency());
}

void RunOnThreads(unsigned threads, const std::function<void()>& work) {
    std::vector<std::thread> started;
    try {
        started.reserve(threads > 1 ? threads - 1 : 0);
        for (unsigned i = 1; i < threads; ++i) started.emplace_back(work);
    } catch (...) {
        // Fewer helpers than asked; the calling thread still works.
    }
    work();
    for (std::thread& thread : started) thread.join();
}

}  // namespace imaging

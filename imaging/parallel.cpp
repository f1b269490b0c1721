#include "imaging/parallel.h"

#include <algorithm>

namespace imaging {

unsigned CoreCount() {
    return std::max(1u, std::thread::hardware_concurrency());
}

WorkerThreads::WorkerThreads(unsigned count, const std::function<void()>& work) {
    try {
        threads_.reserve(count);
        for (unsigned i = 0; i < count; ++i) threads_.emplace_back(work);
    } catch (...) {
        // Fewer threads than asked; the owner copes with what started.
    }
}

WorkerThreads::~WorkerThreads() {
    for (std::thread& thread : threads_) thread.join();
}

void RunOnThreads(unsigned threads, const std::function<void()>& work) {
    WorkerThreads helpers(threads > 1 ? threads - 1 : 0, work);
    work();
}

}  // namespace imaging

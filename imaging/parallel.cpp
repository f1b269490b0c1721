#include "imaging/parallel.h"

#include <algorithm>
#include <atomic>

#include "platform/cores.h"

namespace imaging {

namespace {

// Cores that no share holds. The process's first thread holds one; the
// count is taken when a share first asks, since the affinity is the
// process's own from its start. A share never takes it below zero, and
// gives back exactly what it took.
std::atomic<int>& FreeCores() {
    static std::atomic<int> free{int(CoreCount()) - 1};
    return free;
}

}  // namespace

unsigned CoreCount() {
    return std::max(1u, platform::UsableCoreCount());
}

CoreShare::CoreShare(unsigned wanted) {
    Grow(wanted);
}

unsigned CoreShare::Grow(unsigned wanted) {
    if (wanted <= threads()) return threads();
    std::atomic<int>& free = FreeCores();
    int available = free.load();
    for (;;) {
        const int take = std::min(int(wanted - threads()), std::max(0, available));
        if (take == 0) break;
        if (free.compare_exchange_weak(available, available - take)) {
            taken_ += unsigned(take);
            break;
        }
    }
    return threads();
}

CoreShare::~CoreShare() {
    KeepOnly(1);
}

void CoreShare::KeepOnly(unsigned threads) {
    const unsigned keep = threads > 1 ? threads - 1 : 0;
    if (taken_ <= keep) return;
    FreeCores() += int(taken_ - keep);
    taken_ = keep;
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

// Work that is split across the cores: one thread per core, none of them
// living past the call that started it.
#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace imaging {

// std::thread::hardware_concurrency(), or 1 when the system does not say.
unsigned CoreCount();

// Up to `count` threads running `work`, joined when this goes. A thread the
// system refuses is left out, so the work must share itself out and the
// owner must manage without helpers (`started()` may be 0). `work` must not
// throw.
class WorkerThreads {
public:
    WorkerThreads(unsigned count, const std::function<void()>& work);
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads();

    size_t started() const { return threads_.size(); }

private:
    std::vector<std::thread> threads_;
};

// Runs `work` on the calling thread and on up to `threads` - 1 new ones, and
// returns when every one has returned.
void RunOnThreads(unsigned threads, const std::function<void()>& work);

}  // namespace imaging

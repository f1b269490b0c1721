// Work that is split across the cores: threads that never live past the
// call that started them, and one count of the cores that no work holds, so
// that the batch's rows, the PNG writer's slices, the nearest-colour pass and
// any decoder's own threads together never ask for more cores than the
// process may use.
#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace imaging {

// The cores the process may run on (its affinity, platform::UsableCoreCount),
// at least 1: a process pinned to one core is single-threaded.
unsigned CoreCount();

// A share of the cores for one piece of work that splits itself over threads.
// The calling thread is one of them; the share adds up to `wanted` - 1 cores
// that no other share holds (none when every core is busy), and gives them
// back when it goes. Work that starts threads of its own (a decoder's thread
// count, say) asks for its share around the call:
//
//     imaging::CoreShare cores(imaging::CoreCount());
//     settings.threads = cores.threads();
//
// Outside a batch run the calling thread holds its core and the others are
// free; a run's row workers hold one core each, so a row's helpers only get
// cores that no row is using.
class CoreShare {
public:
    explicit CoreShare(unsigned wanted);
    CoreShare(const CoreShare&) = delete;
    CoreShare& operator=(const CoreShare&) = delete;
    ~CoreShare();

    // The calling thread and the cores taken: at least 1.
    unsigned threads() const { return 1 + taken_; }
    // Takes more of the free cores, up to `wanted` threads in all; gives the
    // new count. Long work asks again as it goes, since other work gives its
    // cores back when it ends.
    unsigned Grow(unsigned wanted);
    // Gives back the cores beyond the first `threads`, before the share goes.
    void KeepOnly(unsigned threads);

private:
    unsigned taken_ = 0;
};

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

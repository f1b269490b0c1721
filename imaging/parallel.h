// Work that is split across the cores: one thread per core, none of them
// living past the call that started it.
#pragma once

#include <functional>

namespace imaging {

// std::thread::hardware_concurrency(), or 1 when the system does not say.
unsigned CoreCount();

// Runs `work` on the calling thread and on up to `threads` - 1 new ones, and
// returns when every one has returned. A thread the system refuses is left
// out, so the work must share itself out (the calling thread alone can do
// all of it). `work` must not throw.
void RunOnThreads(unsigned threads, const std::function<void()>& work);

}  // namespace imaging

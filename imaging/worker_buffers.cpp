#include "imaging/worker_buffers.h"

#include <new>

namespace imaging {

namespace {
thread_local WorkerBuffers* currentBuffers = nullptr;
}

uint8_t* WorkerBuffers::BorrowOutput() {
    if (outputLent_) return nullptr;
    // new of a byte array leaves it as the system gave it: no zero-fill.
    if (!output_) output_.reset(new (std::nothrow) uint8_t[kOutputSize]);
    if (!output_) return nullptr;
    outputLent_ = true;
    return output_.get();
}

void WorkerBuffers::ReturnOutput() {
    outputLent_ = false;
}

WorkerBuffersScope::WorkerBuffersScope(WorkerBuffers& buffers) : previous_(currentBuffers) {
    currentBuffers = &buffers;
}

WorkerBuffersScope::~WorkerBuffersScope() {
    currentBuffers = previous_;
}

WorkerBuffers* CurrentWorkerBuffers() {
    return currentBuffers;
}

}  // namespace imaging

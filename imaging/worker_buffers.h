// The buffers a row worker uses for every file it converts.
//
// Each output file goes through a block of 256 KiB. Made afresh for every
// file it is a new mapping of the system's (blocks of that size are mapped
// apart from a run's start), zero-filled, faulted in and unmapped again,
// and with several workers each unmapping interrupts the others' cores to
// drop its pages from their address caches. A run's worker keeps one for
// all its files instead, uninitialised: only the bytes a file writes into
// it are ever written out. The run owns the buffers and releases them when
// it ends, so nothing of them outlives it.
//
// Likewise a source file of up to platform::ReadBuffer::kMostBytes is read
// into the worker's input buffer instead of being mapped, faulted in and
// unmapped for its one pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/filesystem.h"

namespace imaging {

class WorkerBuffers {
public:
    static constexpr size_t kOutputSize = 256 * 1024;

    WorkerBuffers() = default;
    WorkerBuffers(const WorkerBuffers&) = delete;
    WorkerBuffers& operator=(const WorkerBuffers&) = delete;

    // The output block (kOutputSize bytes, uninitialised), or null when it
    // cannot be had or is lent out already; given back by ReturnOutput.
    uint8_t* BorrowOutput();
    void ReturnOutput();

    platform::ReadBuffer& input() { return input_; }

private:
    platform::ReadBuffer input_;
    std::unique_ptr<uint8_t[]> output_;
    bool outputLent_ = false;
};

// While it lives, the calling thread's output files borrow their buffers
// from `buffers`. Scopes nest; the previous one returns when this goes.
class WorkerBuffersScope {
public:
    explicit WorkerBuffersScope(WorkerBuffers& buffers);
    WorkerBuffersScope(const WorkerBuffersScope&) = delete;
    WorkerBuffersScope& operator=(const WorkerBuffersScope&) = delete;
    ~WorkerBuffersScope();

private:
    WorkerBuffers* previous_;
};

// The calling thread's worker buffers, or null outside a scope.
WorkerBuffers* CurrentWorkerBuffers();

}  // namespace imaging

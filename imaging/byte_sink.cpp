/*
 * Passes writers' bytes on to memory or to an output file. Write and Flush stand before the
 * virtual Put and FlushBuffered: once one of these fails, the sink stays failed and later calls
 * return false without reaching them. The file sink gathers small writes in one block and needs a
 * final Flush, because its destructor only hands back a borrowed block and writes nothing.
 */
#include "imaging/byte_sink.h"

#include <cstring>
#include <new>

#include "imaging/worker_buffers.h"
#include "platform/filesystem.h"

namespace imaging {

bool ByteSink::Write(const void* bytes, size_t count) {
    if (failed_) return false;
    if (count == 0) return true;
    if (!Put(bytes, count)) failed_ = true;
    return !failed_;
}

bool ByteSink::WriteU16Le(uint16_t value) {
    const uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
    return Write(bytes, 2);
}

bool ByteSink::WriteU32Le(uint32_t value) {
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return Write(bytes, 4);
}

bool ByteSink::Flush() {
    if (failed_) return false;
    if (!FlushBuffered()) failed_ = true;
    return !failed_;
}

bool MemorySink::Put(const void* data, size_t count) {
    // Compared by subtraction so that no sum can overflow: with a limit of 10 and 8 bytes held, a
    // count of 3 fails (8 > 7) and none of it is stored.
    if (count > limit || bytes.size() > limit - count) return false;
    const auto* first = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), first, first + count);
    return true;
}

namespace {
constexpr size_t kFileBufferSize = WorkerBuffers::kOutputSize;
}

FileSink::FileSink(platform::AtomicOutputFile& file) : file_(file), lender_(CurrentWorkerBuffers()) {}

FileSink::~FileSink() {
    if (borrowed_) lender_->ReturnOutput();
}

bool FileSink::Put(const void* data, size_t count) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (used_ + count > kFileBufferSize) {
        // What is buffered goes out first, so the file keeps the order of the writes.
        if (!FlushBuffered()) return false;
        // Large blocks (whole pixel areas) go straight through.
        if (count >= kFileBufferSize) return file_.Write(bytes, count);
    }
    if (!buffer_) {
        if (lender_) buffer_ = lender_->BorrowOutput();
        borrowed_ = buffer_ != nullptr;
        if (!buffer_) {
            // Uninitialised: only the bytes put into it are ever written.
            own_.reset(new uint8_t[kFileBufferSize]);
            buffer_ = own_.get();
        }
    }
    std::memcpy(buffer_ + used_, bytes, count);
    used_ += count;
    return true;
}

bool FileSink::FlushBuffered() {
    if (used_ == 0) return true;
    const bool written = file_.Write(buffer_, used_);
    used_ = 0;
    return written;
}

}  // namespace imaging

// What writers write to. A sink remembers the first failure, so a writer may
// emit a whole file and ask once at the end whether every byte went out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {
class AtomicOutputFile;
}

namespace imaging {

class WorkerBuffers;

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // False once any write has failed; later writes are dropped.
    bool Write(const void* bytes, size_t count);
    bool WriteU8(uint8_t value) { return Write(&value, 1); }
    bool WriteU16Le(uint16_t value);
    bool WriteU32Le(uint32_t value);
    // Pushes out anything buffered; false when any write failed.
    bool Flush();
    bool failed() const { return failed_; }

protected:
    virtual bool Put(const void* bytes, size_t count) = 0;
    virtual bool FlushBuffered() { return true; }

private:
    bool failed_ = false;
};

// Collects the bytes in memory (tests, fuzzing).
class MemorySink : public ByteSink {
public:
    std::vector<uint8_t> bytes;
    // Fails every write once this many bytes have been taken (fault tests).
    size_t limit = SIZE_MAX;

protected:
    bool Put(const void* data, size_t count) override;
};

// Buffers writes into an output file in blocks. Within a run the block is
// the worker's own (imaging/worker_buffers.h), kept from file to file; only
// the bytes written into it go out, so a file never carries an earlier one's.
class FileSink : public ByteSink {
public:
    explicit FileSink(platform::AtomicOutputFile& file);
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

protected:
    bool Put(const void* data, size_t count) override;
    bool FlushBuffered() override;

private:
    platform::AtomicOutputFile& file_;
    WorkerBuffers* lender_;  // the calling thread's worker buffers, if any
    uint8_t* buffer_ = nullptr;
    bool borrowed_ = false;
    std::unique_ptr<uint8_t[]> own_;  // outside a run, or when the worker's is lent out
    size_t used_ = 0;
};

}  // namespace imaging

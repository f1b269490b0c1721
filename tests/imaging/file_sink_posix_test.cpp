// A write through a worker's reused output buffer that the disk does not
// take is reported, and the buffer serves the next file whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "imaging/byte_sink.h"
#include "imaging/worker_buffers.h"
#include "platform/filesystem.h"
#include "support/test_support.h"

namespace {

// The child's exit code: 0 when every expectation held, else the number of
// the first that did not.
int WriteUnderFileSizeLimit(const std::string& folder) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    constexpr rlim_t kLimit = 100 * 1024;
    const rlimit fileSize{kLimit, kLimit};
    if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) return 10;
    imaging::WorkerBuffers buffers;
    imaging::WorkerBuffersScope lent(buffers);
    struct Case {
        size_t size;
        bool fits;
    };
    // A file past the limit between two that fit, in one buffer.
    const Case cases[] = {{kLimit - 1, true}, {kLimit + 1, false}, {3 * imaging::WorkerBuffers::kOutputSize, false},
                          {1000, true}};
    int number = 1;
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes(c.size, uint8_t(number));
        const std::string path = folder + "/" + std::to_string(number) + ".bin";
        platform::AtomicOutputFile file;
        if (!file.Open(path)) return 20 + number;
        bool written;
        {
            imaging::FileSink sink(file);
            sink.Write(bytes.data(), bytes.size());
            written = sink.Flush() && !sink.failed();
        }
        if (written != c.fits) return number;
        if (c.fits && (!file.Commit() || testing_support::ReadBytes(path) != bytes)) return 30 + number;
        ++number;
    }
    return 0;
}

TEST(FileSinkFaults, AFullDiskIsReportedAndTheBufferServesTheNextFile) {
    testing_support::TemporaryFolder folder;
    const pid_t child = fork();
    if (child == 0) _exit(WriteUnderFileSizeLimit(folder.path()));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the expectation of that number did not hold";
}

}  // namespace

// Files written one after another through a worker's one output buffer: each
// is exactly its own bytes, whatever an earlier, larger file left in the
// buffer, and the same bytes as a sink with a buffer of its own writes.
#include <gtest/gtest.h>

#include "imaging/byte_sink.h"
#include "imaging/worker_buffers.h"
#include "platform/filesystem.h"
#include "support/test_support.h"

namespace {

constexpr size_t kBlock = imaging::WorkerBuffers::kOutputSize;

struct FileCase {
    size_t size;
    size_t chunk;  // bytes per Write
    uint8_t seed;
};

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& byte : bytes) {
        state = state * 1103515245 + 12345;
        byte = uint8_t(state >> 16);
    }
    return bytes;
}

// Writes `bytes` in chunks through a FileSink into `path`; true when every
// byte went out and the file was committed.
bool WriteThroughSink(const std::string& path, const std::vector<uint8_t>& bytes, size_t chunk) {
    platform::AtomicOutputFile file;
    if (!file.Open(path)) return false;
    imaging::FileSink sink(file);
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        sink.Write(bytes.data() + at, std::min(chunk, bytes.size() - at));
    }
    return sink.Flush() && file.Commit();
}

TEST(FileSink, AReusedBufferWritesEachFileAsItsOwnBytes) {
    // Large first, then smaller ones, so that a leak of the buffer's earlier
    // content would show in the later files' ends; sizes around the block.
    const FileCase cases[] = {
        {3 * kBlock + 17, 1000, 1},     // several flushes, a partial block left
        {10, 3, 2},                     // far smaller than what the buffer held
        {kBlock - 1, 4096, 3},          // one short of a block
        {kBlock, kBlock, 4},            // one whole block, straight through
        {kBlock + 1, 7, 5},             // one past
        {2 * kBlock + 5, kBlock + 5, 6},  // blocks larger than the buffer between buffered bytes
        {1, 1, 7},
        {0, 1, 8},                      // an empty file
        {5000, 5000, 9},
    };
    testing_support::TemporaryFolder folder;
    imaging::WorkerBuffers buffers;
    for (const bool reused : {true, false}) {
        for (const FileCase& c : cases) {
            const std::vector<uint8_t> bytes = Pattern(c.size, c.seed);
            const std::string path = folder.File((reused ? "reused-" : "own-") + std::to_string(c.seed) + ".bin");
            bool written;
            if (reused) {
                imaging::WorkerBuffersScope lent(buffers);
                written = WriteThroughSink(path, bytes, c.chunk);
            } else {
                written = WriteThroughSink(path, bytes, c.chunk);
            }
            ASSERT_TRUE(written) << path;
            EXPECT_EQ(testing_support::ReadBytes(path), bytes) << path << ": " << c.size << " bytes";
        }
    }
}

// Two sinks at once on one thread (a writer inside a writer): the second
// takes a buffer of its own, and neither file gets the other's bytes.
TEST(FileSink, TwoSinksAtOnceKeepTheirBytesApart) {
    testing_support::TemporaryFolder folder;
    imaging::WorkerBuffers buffers;
    imaging::WorkerBuffersScope lent(buffers);
    const std::vector<uint8_t> first = Pattern(kBlock / 2 + 3, 11);
    const std::vector<uint8_t> second = Pattern(kBlock / 3 + 1, 12);
    platform::AtomicOutputFile firstFile;
    platform::AtomicOutputFile secondFile;
    ASSERT_TRUE(firstFile.Open(folder.File("first.bin")));
    ASSERT_TRUE(secondFile.Open(folder.File("second.bin")));
    {
        imaging::FileSink firstSink(firstFile);
        imaging::FileSink secondSink(secondFile);
        for (size_t at = 0; at < first.size() || at < second.size(); at += 100) {
            if (at < first.size()) firstSink.Write(first.data() + at, std::min<size_t>(100, first.size() - at));
            if (at < second.size()) secondSink.Write(second.data() + at, std::min<size_t>(100, second.size() - at));
        }
        ASSERT_TRUE(firstSink.Flush());
        ASSERT_TRUE(secondSink.Flush());
    }
    ASSERT_TRUE(firstFile.Commit());
    ASSERT_TRUE(secondFile.Commit());
    EXPECT_EQ(testing_support::ReadBytes(folder.File("first.bin")), first);
    EXPECT_EQ(testing_support::ReadBytes(folder.File("second.bin")), second);
    // Both returned: the worker's buffer serves the next file again.
    EXPECT_NE(buffers.BorrowOutput(), nullptr);
    buffers.ReturnOutput();
}

}  // namespace

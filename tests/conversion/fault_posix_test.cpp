// Faults lose nothing: a full disk, a killed run and exhausted memory, each
// in a child process running the headless driver under a resource limit.
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include "conversion/batch.h"
#include "imaging/codecs/bmp.h"
#include "platform/filesystem.h"
#include "support/test_support.h"
#include "tests/conversion/batch_support.h"

using testing_support::TemporaryFolder;

namespace {

// Each test prepares files in temporary folders, makes a run meet some trouble, then checks the
// result of the rows and what is left on disk. RunCliChild starts the real program with
// ChildLimits applied between fork and exec, and reports its output and end in a ChildResult.
// Later tests call conversion::StartConversion directly with a FileList and a FakeWindow, since
// simulated refusals set in a process would not outlive an exec. Folder listings are compared as a
// whole or filtered by name, so that leftover temporary files show up.
struct ChildLimits {
    rlim_t fileSize = RLIM_INFINITY;
    rlim_t addressSpace = RLIM_INFINITY;
    rlim_t openFiles = RLIM_INFINITY;
    mode_t umask = 022;
    // Negative means the child is left to finish; 0 kills it without a delay.
    int killAfterMilliseconds = -1;
};

// exited and killed are never both true. Both stay false if the pipe could not be made or another
// signal ended the child, and exitCode is -1 unless the child exited by itself.
struct ChildResult {
    bool exited = false;
    int exitCode = -1;
    bool killed = false;
    std::string output;
};

// Runs the program with the arguments put straight into argv, so unlike with a shell command
// nothing needs quoting. It blocks until the child has ended and been reaped; standard output is
// collected and standard error is dropped.
ChildResult RunCliChild(const std::vector<std::string>& arguments, const ChildLimits& limits) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        close(pipeEnds[0]);
        // An ignored signal stays ignored across execv, so this reaches the program; the default
        // action would end it at the first write past the limit.
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        // Soft and hard limit get the same value here and below, so an unprivileged child cannot
        // raise its limit again.
        const rlimit fileSize{limits.fileSize, limits.fileSize};
        setrlimit(RLIMIT_FSIZE, &fileSize);
        const rlimit addressSpace{limits.addressSpace, limits.addressSpace};
        setrlimit(RLIMIT_AS, &addressSpace);
        // Unless a test asks for a number, the child keeps the open-file limit it inherited.
        if (limits.openFiles != RLIM_INFINITY) {
            const rlimit openFiles{limits.openFiles, limits.openFiles};
            setrlimit(RLIMIT_NOFILE, &openFiles);
        }
        umask(limits.umask);
        std::vector<char*> argv;
        std::string program = IMGBATCH_CLI;
        argv.push_back(program.data());
        // execv wants pointers to writable characters. The copies own that text and must stay in
        // scope, unchanged, until the call; the loop takes references so that the pointers lead
        // into this vector.
        std::vector<std::string> copies = arguments;
        for (std::string& argument : copies) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, and the caller sees exit code 127.
        _exit(127);
    }
    // The parent must give up its write end, or the read loop below would never see the end of the
    // output.
    close(pipeEnds[1]);
    if (limits.killAfterMilliseconds >= 0) {
        // Nothing is read from the pipe during the delay, so a child that filled it would be
        // waiting in a write when the signal comes. The rows of a killed run are few enough to
        // fit.
        usleep(static_cast<useconds_t>(limits.killAfterMilliseconds) * 1000);
        kill(child, SIGKILL);
    }
    // The pipe is emptied before waitpid: a child blocked on a full pipe could not exit, and
    // waiting for it first would hang. After a kill, the loop still collects what was written
    // before.
    ChildResult result;
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, size_t(got));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    return result;
}

// Builds a BMP whose pixels depend only on their position, so equal sizes give equal bytes. The
// values wrap at 256: at x = 300, y = 5 the channels are 44, 5 and 41 (300 ^ 5 = 297, less 256).
std::vector<uint8_t> BmpOf(uint32_t width, uint32_t height) {
    imaging::Image image;
    testing_support::MakeRgbImage(image, width, height, [](uint32_t x, uint32_t y) {
        return imaging::RgbQuad{uint8_t(x), uint8_t(y), uint8_t(x ^ y), 0};
    });
    imaging::MemorySink sink;
    imaging::bmp::Write(image, sink);
    return sink.bytes;
}

// Sorted, because directory order is unspecified. Names that begin with a dot are included, so a
// temporary file left behind changes the list.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Faults, FullDiskFailsTheRowAndLeavesTheOldFile) {
    TemporaryFolder in, out;
    testing_support::WriteBytes(in.File("big.bmp"), BmpOf(1000, 1000));  // 3 MB
    testing_support::WriteBytes(in.File("small.bmp"), BmpOf(4, 4));
    testing_support::WriteText(out.File("big.bmp"), "what stood here before");
    ChildLimits limits;
    // The limit counts for each file by itself. The 3,000,000 pixel bytes of big.bmp pass 524,288
    // and its row fails, while the few bytes of small.bmp still go through afterwards.
    limits.fileSize = 512 * 1024;
    const ChildResult result = RunCliChild({"--target", "BMP", "--out", out.path(), in.File("big.bmp"),
                                            in.File("small.bmp")},
                                           limits);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "失败\t" + in.File("big.bmp") + "\n成功\t" + in.File("small.bmp") + "\n");
    // The - 1 drops the zero that ends the string literal, which is not in the file.
    EXPECT_EQ(testing_support::ReadBytes(out.File("big.bmp")),
              std::vector<uint8_t>(std::begin("what stood here before"), std::end("what stood here before") - 1));
    // The exact list also rules out a partly written file under some other name.
    EXPECT_EQ(FolderEntries(out.path()), (std::vector<std::string>{"big.bmp", "small.bmp"}));
}

TEST(Faults, ReadOnlyFolderFailsEveryRowAndChangesNothing) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders; the missing folder case covers it";
    TemporaryFolder in, out;
    testing_support::WriteBytes(in.File("a.bmp"), BmpOf(4, 4));
    testing_support::WriteText(out.File("a.bmp"), "old");
    // Read and execute still let the folder be listed and its files be looked up, but no entry can
    // be created, renamed or removed.
    std::filesystem::permissions(out.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const ChildResult result = RunCliChild({"--target", "BMP", "--out", out.path(), in.File("a.bmp")}, {});
    // Given back before the checks, since removing anything from the folder again needs write
    // permission.
    std::filesystem::permissions(out.path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(result.output, "失败\t" + in.File("a.bmp") + "\n");
    EXPECT_EQ(FolderEntries(out.path()), (std::vector<std::string>{"a.bmp"}));
}

// A read-only file at the output path is kept, as Windows keeps it, though a
// rename over it would be allowed here (also for the superuser); a writable
// one beside it is replaced.
TEST(Faults, ReadOnlyFileAtTheOutputPathStays) {
    TemporaryFolder in, out;
    testing_support::WriteBytes(in.File("locked.bmp"), BmpOf(4, 4));
    testing_support::WriteBytes(in.File("free.bmp"), BmpOf(4, 4));
    testing_support::WriteText(out.File("locked.png"), "old");
    testing_support::WriteText(out.File("free.png"), "old");
    std::filesystem::permissions(out.File("locked.png"), std::filesystem::perms::owner_read);
    const ChildResult result =
        RunCliChild({"--target", "PNG", "--out", out.path(), in.File("locked.bmp"), in.File("free.bmp")}, {});
    EXPECT_EQ(result.output, "失败\t" + in.File("locked.bmp") + "\n成功\t" + in.File("free.bmp") + "\n");
    EXPECT_EQ(testing_support::ReadBytes(out.File("locked.png")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_NE(testing_support::ReadBytes(out.File("free.png")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(FolderEntries(out.path()), (std::vector<std::string>{"free.png", "locked.png"}));
}

// Killed at several moments while writing large files: every file in the
// output folder is either absent or whole, and a file that was there before
// is either as it was or wholly replaced.
TEST(Faults, KilledRunLeavesOnlyWholeFiles) {
    TemporaryFolder in;
    const std::vector<uint8_t> large = BmpOf(2000, 1500);  // 9 MB
    testing_support::WriteBytes(in.File("large.bmp"), large);
    const std::string before = "a file from before the run";
    for (int delay : {5, 20, 60, 150}) {
        TemporaryFolder out;
        // row3.bmp is the output name of the fourth row, so the run may replace it; no row writes
        // unrelated.bmp, which must therefore stay as it is.
        testing_support::WriteText(out.File("row3.bmp"), before);
        testing_support::WriteText(out.File("unrelated.bmp"), before);
        std::vector<std::string> arguments = {"--target", "BMP", "--out", out.path()};
        for (int row = 0; row < 8; ++row) {
            const std::string link = in.File("row" + std::to_string(row) + ".bmp");
            // Links give eight output names without eight copies of 9 MB. They outlive the first
            // delay because the input folder is shared, and create_symlink throws if the name is
            // taken.
            if (!testing_support::Exists(link)) std::filesystem::create_symlink(in.File("large.bmp"), link);
            arguments.push_back(link);
        }
        ChildLimits limits;
        limits.killAfterMilliseconds = delay;
        // The result is not looked at: on a fast machine the run may end before the kill, and the
        // checks below hold then as well.
        RunCliChild(arguments, limits);
        for (const std::string& name : FolderEntries(out.path())) {
            SCOPED_TRACE(name + " after " + std::to_string(delay) + " ms");
            const std::vector<uint8_t> bytes = testing_support::ReadBytes(out.File(name));
            const std::vector<uint8_t> old(before.begin(), before.end());
            if (name == "unrelated.bmp") {
                EXPECT_EQ(bytes, old);
            } else if (name == "row3.bmp") {
                EXPECT_TRUE(bytes == old || bytes == large);
            } else {
                // Every other name must hold the whole picture, so a partial temporary file would
                // fail here too. A whole output equals the source byte for byte, as BMP is
                // converted to BMP; the size check prints both numbers when they differ.
                EXPECT_EQ(bytes.size(), large.size());
                EXPECT_TRUE(bytes == large);
            }
        }
    }
}

// A picture too large for the memory the process may have fails its row; the
// small one after it is still converted and the process ends normally.
TEST(Faults, ExhaustedMemoryFailsOnlyThatRow) {
    if (testing_support::kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
    TemporaryFolder in, out;
    // An RLE8 bitmap of 16000 x 16000 (256 MB in memory) in 1 kB: end of bitmap at once.
    std::vector<uint8_t> bytes(14 + 40 + 1024, 0);
    // The rest stays zero, including the palette of 256 entries of 4 bytes. The pixel data starts
    // at 14 + 40 + 1024 = 1078, and compression 1 at offset 30 means RLE8.
    bytes[0] = 'B', bytes[1] = 'M';
    imaging::WriteLe32(&bytes[10], 14 + 40 + 1024);
    imaging::WriteLe32(&bytes[14], 40);
    imaging::WriteLe32(&bytes[18], 16000);
    imaging::WriteLe32(&bytes[22], 16000);
    imaging::WriteLe16(&bytes[26], 1);
    imaging::WriteLe16(&bytes[28], 8);
    imaging::WriteLe32(&bytes[30], 1);
    // In RLE8 the pair 0, 1 ends the bitmap. With it the file has 1080 bytes, though its header
    // promises 256,000,000 pixels.
    bytes.push_back(0);
    bytes.push_back(1);
    testing_support::WriteBytes(in.File("huge.bmp"), bytes);
    testing_support::WriteBytes(in.File("small.bmp"), BmpOf(8, 8));
    ChildLimits limits;
    // This is 167,772,160 bytes: enough for the program and a small picture, but less than the
    // 256,000,000 bytes the huge one needs.
    limits.addressSpace = 160u << 20;
    const ChildResult result =
        RunCliChild({"--target", "BMP", "--out", out.path(), in.File("huge.bmp"), in.File("small.bmp")}, limits);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0);
    // A source that cannot be loaded gives this result, while the output failures tested above
    // give the other one. The second line shows that the run went on.
    EXPECT_EQ(result.output, "未知格式\t" + in.File("huge.bmp") + "\n成功\t" + in.File("small.bmp") + "\n");
}

// A JBIG strip whose own header declares a far larger picture than the TIFF
// would have its decoder allocate that picture, and end the process when
// the memory is not there. Each such file fails its row alone.
TEST(Faults, JbigStripHeaderBeyondThePictureFailsOnlyThatRow) {
    if (testing_support::kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
    using testing_support::JbigFixtureWithHeaderField;
    // One side is enlarged at a time. Even at one bit a pixel, a single row of 2^31 - 1 pixels
    // takes 256 MiB, above the limit of 160 MiB set below.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"YD of 2^31 - 1 rows", JbigFixtureWithHeaderField(8, 0x7FFFFFFF)},
        {"XD of 2^31 - 1 pixels", JbigFixtureWithHeaderField(4, 0x7FFFFFFF)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryFolder in, out;
        testing_support::WriteBytes(in.File("claims.tif"), c.bytes);
        testing_support::WriteBytes(in.File("small.bmp"), BmpOf(8, 8));
        ChildLimits limits;
        limits.addressSpace = 160u << 20;
        const ChildResult result = RunCliChild(
            {"--target", "BMP", "--out", out.path(), in.File("claims.tif"), in.File("small.bmp")}, limits);
        // A decoder that aborts the process shows here; one that calls exit shows in the code or
        // in the missing second line.
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.output, "未知格式\t" + in.File("claims.tif") + "\n成功\t" + in.File("small.bmp") + "\n");
    }
}

}  // namespace

namespace {

// The lines expected when every row ends with the same result, in the order of the paths.
std::vector<std::string> ResultLines(const std::vector<std::string>& paths, const std::string& result) {
    std::vector<std::string> lines;
    for (const std::string& path : paths) lines.push_back(result + "\t" + path);
    return lines;
}

// Splits at line feeds; a final one adds no empty entry, while an empty line in the middle is
// kept. For "a\nb" the first find gives 1 and "a", then at is 2, find gives npos, substr takes the
// rest, "b", and at becomes 3, which ends the loop.
std::vector<std::string> Lines(const std::string& output) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < output.size();) {
        const size_t end = output.find('\n', at);
        lines.push_back(output.substr(at, end - at));
        at = end == std::string::npos ? output.size() : end + 1;
    }
    return lines;
}

// Every output file gets the mode the umask at the start gives, whatever
// the threads do: none is ever world-writable under 027.
TEST(Faults, EveryOutputGetsTheUmasksMode) {
    TemporaryFolder in;
    testing_support::WriteBytes(in.File("tiny.bmp"), BmpOf(2, 2));
    std::vector<std::string> arguments;
    // Thousands of small outputs give the eight threads many chances to create files at the same
    // moment, when a change of the process-wide umask by one would show in another's file.
    for (int row = 0; row < 2000; ++row) {
        const std::string link = in.File("t" + std::to_string(row) + ".bmp");
        std::filesystem::create_symlink(in.File("tiny.bmp"), link);
        arguments.push_back(link);
    }
    for (const char* jobs : {"1", "8"}) {
        // A new folder for each count, so that the modes come from newly created files and not
        // from those of the previous run.
        TemporaryFolder out;
        std::vector<std::string> command = {"--target", "BMP", "--jobs", jobs, "--out", out.path()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        ChildLimits limits;
        // Files start from 0666, and 027 takes away group write and everything for others: 0666 &
        // ~027 = 0640.
        limits.umask = 027;
        const ChildResult result = RunCliChild(command, limits);
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(Lines(result.output), ResultLines(arguments, "成功")) << jobs;
        int wrong = 0;
        for (const std::string& name : FolderEntries(out.path())) {
            struct stat status {};
            ASSERT_EQ(stat(out.File(name).c_str(), &status), 0);
            // 07777 also covers the set-user-ID, set-group-ID and sticky bits, so these must be
            // clear as well.
            if ((status.st_mode & 07777) != 0640) ++wrong;
        }
        EXPECT_EQ(wrong, 0) << jobs << " jobs";
        EXPECT_EQ(FolderEntries(out.path()).size(), arguments.size());
    }
}

// More rows at once than the open-file limit allows files: every row is
// still converted.
TEST(Faults, JobsAboveTheOpenFileLimitFailNoRow) {
    TemporaryFolder in;
    testing_support::WriteBytes(in.File("tiny.bmp"), BmpOf(2, 2));
    std::vector<std::string> arguments;
    // 1500 rows are far more than the 256 descriptors allowed, so a descriptor left open by each
    // row would fail the run even with one job.
    for (int row = 0; row < 1500; ++row) {
        const std::string link = in.File("t" + std::to_string(row) + ".bmp");
        std::filesystem::create_symlink(in.File("tiny.bmp"), link);
        arguments.push_back(link);
    }
    // 300 jobs holding one file each would already pass the limit of 256, before standard output
    // or any other descriptor is counted.
    for (const char* jobs : {"1", "8", "300"}) {
        TemporaryFolder out;
        std::vector<std::string> command = {"--target", "PNG", "--jobs", jobs, "--out", out.path()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        ChildLimits limits;
        limits.openFiles = 256;
        const ChildResult result = RunCliChild(command, limits);
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(Lines(result.output), ResultLines(arguments, "成功")) << jobs;
    }
}

using batch_support::FakeWindow;

// The run in this process, as a file system without unnamed files or a
// sandbox without /proc would make it.
struct Refusals {
    bool unnamedFiles;
    bool procLinks;
};

// Switches the refusals on for one scope. The destructor clears both, also when a failed ASSERT
// leaves the test early, so later tests start without them. It does not restore earlier values, so
// two of these must not be nested.
class SimulatedRefusals {
public:
    explicit SimulatedRefusals(Refusals refusals) {
        platform::SimulateTemporaryFileRefusals(refusals.unnamedFiles, refusals.procLinks);
    }
    ~SimulatedRefusals() { platform::SimulateTemporaryFileRefusals(false, false); }
};

TEST(Faults, WithoutUnnamedFilesOrProcEveryRowIsWritten) {
    TemporaryFolder in;
    testing_support::WriteBytes(in.File("a.bmp"), BmpOf(64, 48));
    for (const Refusals refusals : {Refusals{false, false}, Refusals{false, true}, Refusals{true, false}}) {
        for (const unsigned workers : {1u, 8u}) {
            SimulatedRefusals simulated(refusals);
            TemporaryFolder out;
            conversion::FileList list;
            // All rows read the same source; the second argument gives each its own output name.
            for (int row = 0; row < 40; ++row) list.AppendRow(in.File("a.bmp"), "r" + std::to_string(row) + ".bmp");
            FakeWindow window(2, out.path());
            conversion::StartConversion(list, window, workers);
            const std::string what = std::to_string(refusals.unnamedFiles) + std::to_string(refusals.procLinks) + ", " +
                                     std::to_string(workers) + " workers";
            // The cells are read as soon as StartConversion returns, so every row must be finished
            // by then, whatever the number of workers.
            for (int row = 0; row < 40; ++row) EXPECT_EQ(list.GetCell(row, 2), "成功") << what;
            const std::vector<std::string> names = FolderEntries(out.path());
            EXPECT_EQ(names.size(), 40u) << what << ": nothing but the outputs";
            // umask can be read only by setting it, so it is zero for a moment and then put back.
            // This must come after the conversion, when no worker is creating files. With a mask
            // of 022 the expected mode is 0644.
            const mode_t mask = umask(0);
            umask(mask);
            for (const std::string& name : names) {
                struct stat status {};
                ASSERT_EQ(stat(out.File(name).c_str(), &status), 0);
                EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask) << name << ", " << what;
            }
        }
    }
}

// Goes by the shape of the name alone, and so also accepts a file that no run made. The size test
// comes first because size() - 5 would wrap around for a shorter name and make compare throw.
bool IsTemporaryName(const std::string& name) {
    return name.size() > 5 && name.compare(0, 10, ".imgbatch-") == 0 && name.compare(name.size() - 5, 5, ".part") == 0;
}

// A run killed where the output folder takes no unnamed files leaves at most
// one temporary file per row in flight, and the next run removes them.
TEST(Faults, AKilledRunsTemporaryFilesGoWithTheNextRun) {
    TemporaryFolder in;
    testing_support::WriteBytes(in.File("large.bmp"), BmpOf(1000, 800));
    for (const unsigned workers : {1u, 8u}) {
        for (const int delay : {100, 400}) {
            TemporaryFolder out;
            const pid_t child = fork();
            if (child == 0) {
                // Set after the fork, so it holds in the child alone and the later run in this
                // process goes without it.
                platform::SimulateTemporaryFileRefusals(true, false);
                conversion::FileList list;
                for (int row = 0; row < 400; ++row) list.AppendRow(in.File("large.bmp"), "r" + std::to_string(row) + ".bmp");
                FakeWindow window(3, out.path());
                conversion::StartConversion(list, window, workers);
                // _exit keeps a child that finishes early from returning into the test loop, and
                // from destroying its copies of the temporary folders the parent still uses.
                _exit(0);
            }
            usleep(useconds_t(delay) * 1000);
            kill(child, SIGKILL);
            int status = 0;
            // Once the child is reaped it can write no more, so the listing that follows is final.
            waitpid(child, &status, 0);
            // Each match adds 1. The bound below is 5 files for one worker and 40 for eight, well
            // under the 400 rows, so leftovers that pile up with the rows done would pass it.
            int left = 0;
            for (const std::string& name : FolderEntries(out.path())) left += IsTemporaryName(name);
            // The rows a run may have in flight: each worker's and those written ahead.
            EXPECT_LE(left, int(workers) * 5) << workers << " workers, " << delay << " ms";

            // This name has the same beginning and end as a run's temporary file. It must survive,
            // so the cleaning has to look at more than IsTemporaryName does.
            testing_support::WriteText(out.File(".imgbatch-notes.part"), "no run's");
            conversion::FileList next;
            next.AppendRow(in.File("large.bmp"), "next.bmp");
            FakeWindow window(3, out.path());
            conversion::StartConversion(next, window, workers);
            EXPECT_EQ(next.GetCell(0, 2), "成功");
            std::vector<std::string> temporary;
            for (const std::string& name : FolderEntries(out.path())) {
                if (IsTemporaryName(name)) temporary.push_back(name);
            }
            // Comparing the whole list checks both sides at once: the killed run's files are gone
            // and the foreign one is still there.
            EXPECT_EQ(temporary, std::vector<std::string>{".imgbatch-notes.part"}) << workers << " workers";
        }
    }
}

// A row whose source is an earlier row's output, reached through a link of
// another name (to a file still to be written, or one from before the run),
// reads what that row wrote, at every number of workers.
TEST(Faults, ALinkToAnEarlierOutputIsReadAfterIt) {
    TemporaryFolder in;
    testing_support::WriteBytes(in.File("a.bmp"), BmpOf(300, 200));
    for (const bool outputExisted : {false, true}) {
        for (const unsigned workers : {1u, 8u}) {
            TemporaryFolder out;
            if (outputExisted) testing_support::WriteText(out.File("first.png"), "not a picture yet");
            // A link may be made before its target exists. In the first round it leads nowhere
            // until row 0 has written first.png, in the second it leads to text that is no
            // picture.
            std::filesystem::create_symlink(out.File("first.png"), in.File("link.bmp"));
            conversion::FileList list;
            list.AppendRow(in.File("a.bmp"), "first.bmp");
            // Eight rows stand between the writer and the reader of first.png, so with several
            // workers the last row could be taken up while others are still being written.
            for (int row = 1; row < 9; ++row) list.AppendRow(in.File("a.bmp"), "r" + std::to_string(row) + ".bmp");
            list.AppendRow(in.File("link.bmp"), "link.bmp");
            FakeWindow window(2, out.path());
            conversion::StartConversion(list, window, workers);
            // Read too early, the link would give a missing file or the old text, and the row
            // would fail either way; success shows that it waited for row 0.
            EXPECT_EQ(list.GetCell(9, 2), "成功") << outputExisted << ", " << workers << " workers";
            // Removes the link itself, not its target. The input folder serves all rounds, and
            // create_symlink would throw if the name were still there.
            std::filesystem::remove(in.File("link.bmp"));
        }
    }
}

}  // namespace


namespace {

// A small file system of its own, mounted for the test where the process may.
class SmallFileSystem {
public:
    // Mounting needs privileges. A failure is only recorded: File() and path() then name the plain
    // folder, without a size limit, so a test must ask mounted() first.
    explicit SmallFileSystem(size_t bytes) {
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    // The destructor's body runs before folder_ is destroyed, so the file system is unmounted
    // before its mount point goes.
    ~SmallFileSystem() {
        if (mounted_) umount(folder_.path().c_str());
    }
    bool mounted() const { return mounted_; }
    std::string File(const std::string& name) const { return folder_.File(name); }
    const std::string& path() const { return folder_.path(); }

private:
    TemporaryFolder folder_;
    bool mounted_ = false;
};

// Run again over a nearly full disk, each output waiting beside the file it
// replaces: every number of workers converts what one row after another does.
TEST(Faults, ANearlyFullDiskFailsNoRowThatOneWorkerWrites) {
    TemporaryFolder in;
    testing_support::WriteBytes(in.File("a.bmp"), BmpOf(200, 200));  // 120 KB each output
    constexpr int kRows = 20;
    const size_t output = BmpOf(200, 200).size();
    for (const unsigned workers : {1u, 8u}) {
        // Each output gets 4096 bytes extra for rounding up to whole pages, and three more outputs
        // fit beside them: about 2.48 MB for the twenty files and 0.36 MB to spare. Eight workers
        // that each kept a new file waiting beside the old one would need more than that.
        SmallFileSystem disk(kRows * (output + 4096) + 3 * output);
        if (!disk.mounted()) GTEST_SKIP() << "no file system can be mounted here";
        conversion::FileList list;
        for (int row = 0; row < kRows; ++row) list.AppendRow(in.File("a.bmp"), "r" + std::to_string(row) + ".bmp");
        // The first run fills the disk; in the second each new output needs room while the file it
        // replaces still exists.
        for (int run = 0; run < 2; ++run) {
            FakeWindow window(3, disk.path());
            conversion::StartConversion(list, window, workers);
            for (int row = 0; row < kRows; ++row) {
                EXPECT_EQ(list.GetCell(row, 2), "成功") << "run " << run << ", row " << row << ", " << workers << " workers";
            }
        }
        // Twenty names, no more: both runs wrote to the same outputs and left no temporary file.
        EXPECT_EQ(FolderEntries(disk.path()).size(), size_t(kRows));
    }
}

}  // namespace

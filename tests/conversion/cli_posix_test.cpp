// The headless driver's contract: arguments, output lines and exit codes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "imaging/codecs/bmp.h"
#include "support/test_support.h"

using testing_support::RunCli;
using testing_support::ShellQuote;
using testing_support::TemporaryFolder;

namespace {

// A 2 x 2 black 24-bit BMP file.
std::vector<uint8_t> BlackBitmap() {
    imaging::Image image;
    image.Create(2, 2, 24);
    image.ZeroPixels();
    imaging::MemorySink sink;
    imaging::bmp::Write(image, sink);
    return sink.bytes;
}

TEST(Cli, ArgumentsAndExitCodes) {
    TemporaryFolder out;
    struct Case {
        std::string arguments;
        int exitCode;
    };
    const Case cases[] = {
        {"", 2},                                            // no target
        {"--target TIF x.png", 2},                          // not a box entry
        {"--target", 2},                                    // target without value
        {"--target PNG --bogus x.png", 2},                  // unknown option
        {"--target PNG --out " + ShellQuote(out.path()), 1},  // empty list: the message, exit 1
        {"--target bmp --out " + ShellQuote(out.path()) + " /no/such/file.bmp", 0},
        {"--help", 0},                                      // usage on standard output
        {"--target PNG --help", 0},
        {"--version", 0},
        {"-- --help", 2},                                   // a file named --help, but no target
        {"--target BMP --jobs", 2},                         // jobs without a count
        {"--target BMP --jobs 0 x.bmp", 2},                 // a count is 1 or more
        {"--target BMP --jobs two x.bmp", 2},
        {"--target bmp --jobs 3 --out " + ShellQuote(out.path()) + " /no/such/file.bmp", 0},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(RunCli(c.arguments, output), c.exitCode) << c.arguments;
    }
}

// Runs the driver with `arguments` (shell-quoted), standard error into `errors`.
int RunCliWithErrors(const std::string& arguments, std::string& output, std::string& errors) {
    TemporaryFolder scratch;
    const std::string command = ShellQuote(IMGBATCH_CLI) + " " + arguments + " 2>" + ShellQuote(scratch.File("stderr"));
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    output.clear();
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    const int status = pclose(pipe);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::vector<uint8_t> bytes = testing_support::ReadBytes(scratch.File("stderr"));
    errors.assign(bytes.begin(), bytes.end());
    return code;
}

constexpr char kShortUsage[] =
    "usage: imgbatch-cli --target JPG|GIF|PNG|BMP|ICO [--out DIR] [--folder DIR]... [--jobs N] FILE... (--help: "
    "more)\n";

// Each bad argument: one line naming it and why, the usage's first line, exit
// 2, nothing on standard output and nothing converted.
TEST(Cli, ABadArgumentIsNamedWithItsReason) {
    TemporaryFolder in, out;
    testing_support::WriteBytes(in.File("x.bmp"), BlackBitmap());
    const std::string file = " " + ShellQuote(in.File("x.bmp"));
    const std::string to = " --out " + ShellQuote(out.path());
    const struct {
        std::string arguments;
        std::string line;  // after "imgbatch-cli: "
    } cases[] = {
        {"--target TIFF" + to + file, "unknown target TIFF: JPG, GIF, PNG, BMP or ICO"},
        {"--target=TIFF" + to + file, "unknown target TIFF: JPG, GIF, PNG, BMP or ICO"},
        {"--target", "--target wants JPG, GIF, PNG, BMP or ICO"},
        {"--target=" + to + file, "--target wants JPG, GIF, PNG, BMP or ICO"},
        {to + file, "no --target: JPG, GIF, PNG, BMP or ICO"},
        {"--target PNG --jobs 0" + to + file, "--jobs wants 1 to 1024, not 0"},
        {"--target PNG --jobs=1025" + to + file, "--jobs wants 1 to 1024, not 1025"},
        {"--target PNG --jobs two" + to + file, "--jobs wants 1 to 1024, not two"},
        {"--target PNG --jobs", "--jobs wants 1 to 1024"},
        {"-t PNG" + to + file, "unknown option -t"},
        {"--target PNG --bogus" + to + file, "unknown option --bogus"},
        {"--target PNG --bogus=1" + to + file, "unknown option --bogus=1"},
        {"--help=yes", "--help takes no value"},
        {"--target PNG --out", "--out wants a folder"},
        {"--target PNG --out=" + file, "--out wants a folder"},
        {"--target PNG" + to + " --folder", "--folder wants a folder"},
    };
    for (const auto& c : cases) {
        std::string output, errors;
        EXPECT_EQ(RunCliWithErrors(c.arguments, output, errors), 2) << c.arguments;
        EXPECT_EQ(errors, "imgbatch-cli: " + c.line + "\n" + kShortUsage) << c.arguments;
        EXPECT_EQ(output, "") << c.arguments;
    }
    EXPECT_TRUE(std::filesystem::is_empty(out.path())) << "nothing converted";
}

// The GNU forms take their value after "=", the same as the separate one.
TEST(Cli, TakesTheGnuForms) {
    TemporaryFolder in, out;
    testing_support::WriteBytes(in.File("one.bmp"), BlackBitmap());
    std::filesystem::create_directory(in.File("more"));
    testing_support::WriteBytes(in.File("more/two.bmp"), BlackBitmap());
    std::string output, errors;
    ASSERT_EQ(RunCliWithErrors("--target=PNG --out=" + ShellQuote(out.path()) + " --jobs=2 --folder=" +
                                   ShellQuote(in.File("more")) + " " + ShellQuote(in.File("one.bmp")),
                               output, errors),
              0);
    EXPECT_EQ(output, "成功\t" + in.File("more/two.bmp") + "\n成功\t" + in.File("one.bmp") + "\n");
    EXPECT_EQ(errors, "");
    EXPECT_TRUE(testing_support::Exists(out.File("one.png")));
    EXPECT_TRUE(testing_support::Exists(out.File("two.png")));
}

// An --out that is no folder: one line naming it, exit 2, nothing converted
// and the folder not made.
TEST(Cli, AnOutputFolderThatIsNotThereConvertsNothing) {
    TemporaryFolder in;
    testing_support::WriteBytes(in.File("x.bmp"), BlackBitmap());
    const struct {
        std::string out;
        std::string why;
    } cases[] = {
        {in.File("no/such/folder"), "no such folder"},
        {in.File("x.bmp"), "not a folder"},
    };
    for (const auto& c : cases) {
        std::string output, errors;
        EXPECT_EQ(RunCliWithErrors("--target PNG --out " + ShellQuote(c.out) + " " + ShellQuote(in.File("x.bmp")),
                                   output, errors),
                  2);
        EXPECT_EQ(errors, "imgbatch-cli: --out " + c.out + ": " + c.why + "\n");
        EXPECT_EQ(output, "");
    }
    EXPECT_FALSE(testing_support::Exists(in.File("no")));
    EXPECT_FALSE(testing_support::Exists(in.File("x.png")));
}

// A bitmap file header and info header for `width` x `height` at 24 bits,
// with a few pixel bytes after it.
std::vector<uint8_t> BitmapHeaderOnly(int32_t width, int32_t height) {
    std::vector<uint8_t> bytes(54 + 16, 0);
    auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
    };
    bytes[0] = 'B', bytes[1] = 'M';
    put32(2, 54), put32(10, 54), put32(14, 40), put32(18, uint32_t(width)), put32(22, uint32_t(height));
    bytes[26] = 1, bytes[28] = 24;
    return bytes;
}

// Every row that does not succeed says why on standard error, in the words
// of the rows' reason table; standard output is as it always was.
TEST(Cli, EachFailedRowSaysWhyOnStandardError) {
    TemporaryFolder in, out;
    testing_support::WriteBytes(in.File("good.bmp"), BlackBitmap());
    testing_support::WriteText(in.File("text.png"), "not a picture at all\n");
    testing_support::WriteBytes(in.File("huge.bmp"), BitmapHeaderOnly(200000, 200000));
    testing_support::WriteBytes(in.File("empty.bmp"), BitmapHeaderOnly(0, 10));
    std::vector<uint8_t> cut = BlackBitmap();
    cut.resize(cut.size() - 4);
    testing_support::WriteBytes(in.File("cut.bmp"), cut);
    std::filesystem::create_directory(in.File("folder.bmp"));
    const struct {
        std::string name;
        std::string result;
        std::string reason;  // empty: no line
    } cases[] = {
        {"good.bmp", "成功", ""},
        {"missing.bmp", "未知格式", "文件不存在"},
        {"text.png", "未知格式", "文件已损坏或格式不支持"},
        {"huge.bmp", "未知格式", "图像过大"},
        {"empty.bmp", "未知格式", "文件已损坏或格式不支持"},  // a side of 0 is damage, not size
        {"cut.bmp", "未知格式", "文件已损坏或格式不支持"},
        {"folder.bmp", "未知格式", "无法读取"},
    };
    std::string arguments = "--target PNG --out " + ShellQuote(out.path());
    std::string expectedOutput, expectedErrors;
    for (const auto& c : cases) {
        arguments += " " + ShellQuote(in.File(c.name));
        expectedOutput += c.result + "\t" + in.File(c.name) + "\n";
        if (!c.reason.empty()) expectedErrors += "imgbatch-cli: " + in.File(c.name) + ": " + c.reason + "\n";
    }
    std::string output, errors;
    EXPECT_EQ(RunCliWithErrors(arguments, output, errors), 0);
    EXPECT_EQ(output, expectedOutput);
    EXPECT_EQ(errors, expectedErrors);

    // A folder the run cannot write into fails every row with its name.
    const std::string locked = out.File("locked");
    std::filesystem::create_directory(locked);
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (access(locked.c_str(), W_OK) == 0) GTEST_SKIP() << "the superuser writes anywhere";
    EXPECT_EQ(RunCliWithErrors("--target PNG --out " + ShellQuote(locked) + " " + ShellQuote(in.File("good.bmp")),
                               output, errors),
              0);
    EXPECT_EQ(output, "失败\t" + in.File("good.bmp") + "\n");
    EXPECT_EQ(errors, "imgbatch-cli: " + in.File("good.bmp") + ": 无法写入 " + locked + "\n");
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

// Two rows of one name: the batch gives the later one another name, which
// standard error tells ("-> NAME"); the rows' lines stay as they are.
TEST(Cli, ARenamedOutputIsNamedOnStandardError) {
    TemporaryFolder in, out;
    std::filesystem::create_directory(in.File("a"));
    std::filesystem::create_directory(in.File("b"));
    testing_support::WriteBytes(in.File("a/pic.bmp"), BlackBitmap());
    testing_support::WriteBytes(in.File("b/pic.bmp"), BlackBitmap());
    std::string output, errors;
    ASSERT_EQ(RunCliWithErrors("--target PNG --out " + ShellQuote(out.path()) + " " + ShellQuote(in.File("a/pic.bmp")) +
                                   " " + ShellQuote(in.File("b/pic.bmp")),
                               output, errors),
              0);
    EXPECT_EQ(output, "成功\t" + in.File("a/pic.bmp") + "\n成功\t" + in.File("b/pic.bmp") + "\n");
    if (!testing_support::Exists(out.File("pic (2).png"))) {
        EXPECT_EQ(errors, "") << "nothing renamed, nothing to say";
        GTEST_SKIP() << "this batch writes both rows to one name";
    }
    EXPECT_EQ(errors, "imgbatch-cli: " + in.File("b/pic.bmp") + ": -> pic (2).png\n");
}

TEST(Cli, HelpAndVersionGoToStandardOutput) {
    std::string output;
    ASSERT_EQ(RunCli("--help", output), 0);
    EXPECT_EQ(output.rfind("usage: imgbatch-cli --target JPG|GIF|PNG|BMP|ICO", 0), 0u) << output;
    EXPECT_NE(output.find("\n用法：imgbatch-cli --target JPG|GIF|PNG|BMP|ICO"), std::string::npos) << "and in Chinese";
    EXPECT_EQ(output.find("按任意键"), std::string::npos) << "no key is waited for";
    ASSERT_EQ(RunCli("--version", output), 0);
    EXPECT_EQ(output, "imgbatch-cli 1.0\n");
}

// A long batch shows its rows as they finish: the first line is on the pipe
// while the last file (a 6-megapixel PNG reduced for GIF) is still to come.
TEST(Cli, EachRowReachesAPipeAsSoonAsItIsDone) {
    const std::string shared = testing_support::SharedDirectory();
    if (shared.empty()) GTEST_SKIP() << "corpus not present";
    const std::string corpus = shared + "/corpus/main/";
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (entry.path().filename() != "rgb6mp-kodim16.png") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    files.push_back(corpus + "rgb6mp-kodim16.png");
    TemporaryFolder out;
    // One row after another, so that the last file is surely still to come.
    std::string command = ShellQuote(IMGBATCH_CLI) + " --jobs 1 --target GIF --out " + ShellQuote(out.path());
    for (const std::string& file : files) command += " " + ShellQuote(file);
    command += " 2>/dev/null";

    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    char line[4096];
    ASSERT_TRUE(std::fgets(line, sizeof line, pipe));
    EXPECT_EQ(std::string(line), "成功\t" + files.front() + "\n");
    EXPECT_FALSE(testing_support::Exists(out.File("rgb6mp-kodim16.gif"))) << "the first line came only at the end";
    std::string rest;
    while (std::fgets(line, sizeof line, pipe)) rest += line;
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_TRUE(testing_support::Exists(out.File("rgb6mp-kodim16.gif")));
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), long(files.size()) - 1);
}

// The progress display: on a terminal, "[done/all] name" rewritten in place
// and wiped at the end; on a pipe or a file, standard error stays silent.
TEST(Cli, ShowsProgressOnlyOnATerminal) {
    TemporaryFolder in, out;
    const std::vector<uint8_t> black = BlackBitmap();
    testing_support::WriteBytes(in.File("first.bmp"), black);
    testing_support::WriteBytes(in.File("second.bmp"), black);
    const std::string run = ShellQuote(IMGBATCH_CLI) + " --target BMP --out " + ShellQuote(out.path()) + " " +
                            ShellQuote(in.File("first.bmp")) + " " + ShellQuote(in.File("second.bmp"));

    const std::string piped = testing_support::CaptureCommand(run + " 2>&1 >/dev/null");
    EXPECT_EQ(piped, "");

    // script(1) gives the driver a terminal; its standard output goes to a file.
    const std::string lines = in.File("lines.txt");
    const std::string terminal = testing_support::CaptureCommand(
        "script -qec " + ShellQuote(run + " >" + ShellQuote(lines)) + " /dev/null </dev/null");
    EXPECT_NE(terminal.find("[0/2] first.bmp"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("[1/2] second.bmp"), std::string::npos) << terminal;
    const std::string wipe = "\r" + std::string(std::strlen("[1/2] second.bmp"), ' ') + "\r";
    EXPECT_EQ(terminal.size() >= wipe.size() ? terminal.substr(terminal.size() - wipe.size()) : terminal, wipe)
        << "the last line is wiped";
    EXPECT_EQ(testing_support::ReadBytes(lines).size(),
              std::string("成功\t" + in.File("first.bmp") + "\n成功\t" + in.File("second.bmp") + "\n").size());
}

// A name's control bytes reach a terminal escaped, in the progress line and
// in the row's line; a file gets them as they are.
TEST(Cli, EscapesControlBytesOnATerminalOnly) {
    TemporaryFolder in, out;
    const std::vector<uint8_t> black = BlackBitmap();
    const std::string name = "red\x1b[31mname.bmp";
    testing_support::WriteBytes(in.File("first.bmp"), black);
    testing_support::WriteBytes(in.File(name), black);
    const std::string run = ShellQuote(IMGBATCH_CLI) + " --target BMP --out " + ShellQuote(out.path()) + " " +
                            ShellQuote(in.File("first.bmp")) + " " + ShellQuote(in.File(name));
    for (const std::string jobs : {" --jobs 1", " --jobs 8"}) {
        const std::string lines = in.File("lines.txt");
        const std::string toFile = testing_support::CaptureCommand(
            "script -qec " + ShellQuote(run + jobs + " >" + ShellQuote(lines)) + " /dev/null </dev/null");
        EXPECT_NE(toFile.find("[1/2] red\\033[31mname.bmp"), std::string::npos) << toFile;
        EXPECT_EQ(toFile.find('\x1b'), std::string::npos) << "no raw escape on the terminal";
        const std::vector<uint8_t> written = testing_support::ReadBytes(lines);
        EXPECT_NE(std::string(written.begin(), written.end()).find(in.File(name)), std::string::npos) << "raw in a file";

        const std::string onTerminal =
            testing_support::CaptureCommand("script -qec " + ShellQuote(run + jobs) + " /dev/null </dev/null");
        EXPECT_NE(onTerminal.find("\t" + in.File("red\\033[31mname.bmp")), std::string::npos) << onTerminal;
        EXPECT_EQ(onTerminal.find('\x1b'), std::string::npos) << onTerminal;
    }
}

TEST(Cli, PrintsOneLinePerRowInOrder) {
    TemporaryFolder in, out;
    const std::vector<uint8_t> black = BlackBitmap();
    testing_support::WriteBytes(in.File("Good.BMP"), black);
    testing_support::WriteText(in.File("bad.bmp"), "text");
    // The same lines in the same order whatever the number of rows at once.
    for (const std::string jobs : {"", "--jobs 1 ", "--jobs 4 "}) {
        std::string output;
        ASSERT_EQ(RunCli(jobs + "--target BMP --out " + ShellQuote(out.path()) + " " + ShellQuote(in.File("Good.BMP")) +
                             " " + ShellQuote(in.File("bad.bmp")) + " " + ShellQuote(in.File("missing.bmp")),
                         output),
                  0);
        EXPECT_EQ(output, "成功\t" + in.File("Good.BMP") + "\n未知格式\t" + in.File("bad.bmp") + "\n未知格式\t" +
                              in.File("missing.bmp") + "\n")
            << jobs;
    }
    // The name column is lower-cased, as the open-file command makes it.
    EXPECT_TRUE(testing_support::Exists(out.File("good.bmp")));
}

// Every good file of the BMP suite comes out as a BMP at its own depth whose
// bitmap is the one the reader holds.
TEST(Cli, ConvertsTheGoodBmpSuiteToBmp) {
    const std::string shared = testing_support::SharedDirectory();
    if (shared.empty()) GTEST_SKIP() << "conformance material not present";
    TemporaryFolder out;
    std::string arguments = "--target BMP --out " + ShellQuote(out.path());
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(shared + "/conformance/bmpsuite/g")) {
        files.push_back(entry.path().string());
        arguments += " " + ShellQuote(files.back());
    }
    std::string output;
    ASSERT_EQ(RunCli(arguments, output), 0);
    std::istringstream lines(output);
    for (const std::string& file : files) {
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, "成功\t" + file);
        const std::string name = std::filesystem::path(file).stem().string();
        const std::vector<uint8_t> source = testing_support::ReadBytes(file);
        const std::vector<uint8_t> written = testing_support::ReadBytes(out.File(name + ".bmp"));
        imaging::Image expected, actual;
        ASSERT_TRUE(imaging::bmp::Read({source.data(), source.size()}, expected));
        ASSERT_TRUE(imaging::bmp::Read({written.data(), written.size()}, actual)) << name;
        ASSERT_EQ(actual.DibSize(), expected.DibSize()) << name;
        EXPECT_EQ(0, std::memcmp(actual.Dib(), expected.Dib(), expected.DibSize())) << name;
        EXPECT_EQ(written.size(), 14 + expected.DibSize()) << name;
    }
}

}  // namespace

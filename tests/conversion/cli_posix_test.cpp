// The headless driver's contract: arguments, output lines and exit codes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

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

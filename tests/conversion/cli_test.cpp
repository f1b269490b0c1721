// The headless driver's contract: arguments, output lines and exit codes.
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

#include "imaging/codecs/bmp.h"
#include "support/test_support.h"

using testing_support::RunCli;
using testing_support::ShellQuote;
using testing_support::TemporaryFolder;

namespace {

// Each test passes one shell-quoted argument string to RunCli and checks the exit code it returns
// and the text it captures. Sources and results live in temporary folders, so a conversion can
// also be judged by the files it leaves. Rows are matched to output lines by position, which makes
// the order of the arguments part of what is checked.
TEST(Cli, ArgumentsAndExitCodes) {
    TemporaryFolder out;
    struct Case {
        std::string arguments;
        int exitCode;
    };
    // Code 2 answers arguments that cannot be used and 1 a valid command with no files. The last
    // case gives 0 although its one file is missing: a row that fails is told in the output, not
    // in the exit code. It also shows that a lower-case target is taken.
    const Case cases[] = {
        {"", 2},                                            // no target
        {"--target TIF x.png", 2},                          // not a box entry
        {"--target", 2},                                    // target without value
        {"--target PNG --bogus x.png", 2},                  // unknown option
        {"--target PNG --out " + ShellQuote(out.path()), 1},  // empty list: the message, exit 1
        {"--target bmp --out " + ShellQuote(out.path()) + " /no/such/file.bmp", 0},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(RunCli(c.arguments, output), c.exitCode) << c.arguments;
    }
}

TEST(Cli, PrintsOneLinePerRowInOrder) {
    TemporaryFolder in, out;
    imaging::Image image;
    ASSERT_TRUE(image.Create(2, 2, 24));
    image.ZeroPixels();
    imaging::MemorySink sink;
    imaging::bmp::Write(image, sink);
    // The capitals matter: the last check looks for good.bmp, which on a case-sensitive file
    // system differs from Good.BMP.
    testing_support::WriteBytes(in.File("Good.BMP"), sink.bytes);
    testing_support::WriteText(in.File("bad.bmp"), "text");
    std::string output;
    ASSERT_EQ(RunCli("--target BMP --out " + ShellQuote(out.path()) + " " + ShellQuote(in.File("Good.BMP")) + " " +
                         ShellQuote(in.File("bad.bmp")) + " " + ShellQuote(in.File("missing.bmp")),
                     output),
              0);
    EXPECT_EQ(output, "成功\t" + in.File("Good.BMP") + "\n未知格式\t" + in.File("bad.bmp") + "\n未知格式\t" +
                          in.File("missing.bmp") + "\n");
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
    // Directory order is unspecified, so the paths are kept in the order they were passed, to pair
    // each with its output line.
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
        // Equal sizes must hold before memcmp, which reads expected.DibSize() bytes from both
        // bitmaps.
        ASSERT_EQ(actual.DibSize(), expected.DibSize()) << name;
        EXPECT_EQ(0, std::memcmp(actual.Dib(), expected.Dib(), expected.DibSize())) << name;
        // A BMP file header is 14 bytes, so this leaves no room for padding or trailing data
        // around the bitmap.
        EXPECT_EQ(written.size(), 14 + expected.DibSize()) << name;
    }
}

}  // namespace

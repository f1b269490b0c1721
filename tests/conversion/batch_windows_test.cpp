// The batch run on Windows: file names in and outside code page 936, and the
// faults a Windows desktop meets (a missing folder, an output file held open
// or read-only, a run killed while writing). Nothing the run did not write
// may change, and no partial file may stand under an output name.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "conversion/batch.h"
#include "imaging/byte_sink.h"
#include "imaging/codecs/bmp.h"
#include "platform/filesystem.h"
#include "platform/wide_text.h"
#include "support/test_support.h"
#include "support/windows_support.h"
#include "tests/conversion/batch_support.h"

using conversion::FileList;
using testing_support::TemporaryFolder;

namespace {

using windows_support::ExistsAt;
using windows_support::Names;
using windows_support::ReadFileAt;
using windows_support::Wide;
using windows_support::WriteFileAt;


using batch_support::BmpBytes;
using batch_support::FakeWindow;

constexpr int kPng = 2, kBmp = 3;

TEST(WindowsBatch, NamesInAndOutsideCodePage936Convert) {
    TemporaryFolder in, out;
    struct Case {
        std::string name, output;
    };
    const Case cases[] = {
        {"照片.bmp", "照片.png"},
        {"图片.二.bmp", "图片.png"},          // up to the first "."
        {"사진.bmp", "사진.png"},             // Korean: outside code page 936
        {"\xF0\x9F\x98\x80.bmp", "\xF0\x9F\x98\x80.png"},  // an emoji
    };
    FileList list;
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteFileAt(in.path() + "\\" + c.name, BmpBytes(3, 2, 7)));
        list.AppendRow(in.path() + "\\" + c.name, c.name);
    }
    FakeWindow window(kPng, out.path());
    conversion::StartConversion(list, window);
    for (size_t row = 0; row < std::size(cases); ++row) {
        EXPECT_EQ(list.GetCell(int(row), 2), "成功") << cases[row].name;
        EXPECT_TRUE(ExistsAt(out.path() + "\\" + cases[row].output)) << cases[row].output;
    }
}

TEST(WindowsBatch, MissingOutputFolderFailsEveryRowAndCreatesNothing) {
    TemporaryFolder in;
    ASSERT_TRUE(WriteFileAt(in.path() + "\\a.bmp", BmpBytes(2, 2, 1)));
    FileList list;
    list.AppendRow(in.path() + "\\a.bmp", "a.bmp");
    list.AppendRow(in.path() + "\\a.bmp", "b.bmp");
    FakeWindow window(kBmp, in.path() + "\\没有");
    conversion::StartConversion(list, window);
    EXPECT_EQ(list.GetCell(0, 2), "失败");
    EXPECT_EQ(list.GetCell(1, 2), "失败");
    EXPECT_EQ(Names(in.path()), std::vector<std::string>{"a.bmp"});
}

// An output file held open without sharing, and a read-only one: the row
// fails, the file keeps its bytes, and no temporary file stays beside it.
TEST(WindowsBatch, OutputFilesThatCannotBeReplacedKeepTheirBytes) {
    TemporaryFolder in, out;
    ASSERT_TRUE(WriteFileAt(in.path() + "\\held.bmp", BmpBytes(4, 4, 2)));
    ASSERT_TRUE(WriteFileAt(in.path() + "\\locked.bmp", BmpBytes(4, 4, 3)));
    ASSERT_TRUE(WriteFileAt(in.path() + "\\free.bmp", BmpBytes(4, 4, 4)));
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    ASSERT_TRUE(WriteFileAt(out.path() + "\\held.png", old));
    ASSERT_TRUE(WriteFileAt(out.path() + "\\locked.png", old));
    ASSERT_TRUE(SetFileAttributesW(Wide(out.path() + "\\locked.png").c_str(), FILE_ATTRIBUTE_READONLY));
    HANDLE holder = CreateFileW(Wide(out.path() + "\\held.png").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);

    FileList list;
    for (const char* name : {"held.bmp", "locked.bmp", "free.bmp"}) list.AppendRow(in.path() + "\\" + name, name);
    FakeWindow window(kPng, out.path());
    conversion::StartConversion(list, window);
    CloseHandle(holder);
    EXPECT_EQ(list.GetCell(0, 2), "失败");
    EXPECT_EQ(list.GetCell(1, 2), "失败");
    EXPECT_EQ(list.GetCell(2, 2), "成功");
    EXPECT_EQ(ReadFileAt(out.path() + "\\held.png"), old);
    EXPECT_EQ(ReadFileAt(out.path() + "\\locked.png"), old);
    SetFileAttributesW(Wide(out.path() + "\\locked.png").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(Names(out.path()), (std::vector<std::string>{"free.png", "held.png", "locked.png"}));
}

// Starts imgbatch-cli.exe with `arguments` (already quoted) and gives its exit code, or -1.
int RunDriver(const std::wstring& arguments) {
    std::wstring commandLine = L"\"" + Wide(IMGBATCH_CLI) + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // no handles: its lines go nowhere
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return -1;
    }
    DWORD exitCode = DWORD(-1);
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return int(exitCode);
}

// Starts imgbatch-cli.exe with `arguments`, its standard error into a file
// (which takes the UTF-8 bytes as they are); gives its exit code, or -1.
int RunDriverWithErrors(const std::wstring& arguments, const std::string& errorFile, std::string& errors) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE file = CreateFileW(Wide(errorFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    std::wstring commandLine = L"\"" + Wide(IMGBATCH_CLI) + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = file;
    PROCESS_INFORMATION process{};
    DWORD exitCode = DWORD(-1);
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(file);
    const std::vector<uint8_t> bytes = ReadFileAt(errorFile);
    errors.assign(bytes.begin(), bytes.end());
    return int(exitCode);
}

// The driver's standard error on Windows: a bad argument, an --out that is
// not there, and the reason of a failed row, with names outside code page
// 936 as they are.
TEST(WindowsBatch, DriverSaysWhyOnStandardError) {
    TemporaryFolder in, out, scratch;
    const std::string text = in.path() + "\\笔记 ☃.png";
    ASSERT_TRUE(WriteFileAt(text, std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}));
    ASSERT_TRUE(WriteFileAt(in.path() + "\\照片.bmp", BmpBytes(3, 2, 7)));
    const std::string errorFile = scratch.path() + "\\stderr.txt";
    const std::string usage =
        "usage: imgbatch-cli --target JPG|GIF|PNG|BMP|ICO [--out DIR] [--folder DIR]... [--jobs N] FILE... (--help: "
        "more)\n";
    const std::string nowhere = out.path() + "\\无此目录";
    const struct {
        std::wstring arguments;
        int exitCode;
        std::string errors;
    } cases[] = {
        {L"--target TIFF \"" + Wide(text) + L"\"", 2,
         "imgbatch-cli: unknown target TIFF: JPG, GIF, PNG, BMP or ICO\n" + usage},
        {L"--target=PNG --jobs=0 \"" + Wide(text) + L"\"", 2, "imgbatch-cli: --jobs wants 1 to 1024, not 0\n" + usage},
        {L"--target PNG --out \"" + Wide(nowhere) + L"\" \"" + Wide(text) + L"\"", 2,
         "imgbatch-cli: --out " + nowhere + ": no such folder\n"},
        {L"--target=PNG --out=\"" + Wide(out.path()) + L"\" \"" + Wide(in.path() + "\\照片.bmp") + L"\" \"" +
             Wide(text) + L"\" \"" + Wide(in.path() + "\\gone.bmp") + L"\"",
         0,
         "imgbatch-cli: " + text + ": 文件已损坏或格式不支持\nimgbatch-cli: " + in.path() + "\\gone.bmp: 文件不存在\n"},
    };
    for (const auto& c : cases) {
        std::string errors;
        EXPECT_EQ(RunDriverWithErrors(c.arguments, errorFile, errors), c.exitCode);
        EXPECT_EQ(errors, c.errors);
    }
    EXPECT_FALSE(ExistsAt(nowhere));
    EXPECT_EQ(Names(out.path()), std::vector<std::string>{"照片.png"});
}

// Windows takes "/" as a separator, and so does the driver: a path typed
// with it converts under its own name, not under the whole path's.
TEST(WindowsBatch, DriverTakesPathsWithEitherSeparator) {
    TemporaryFolder in, out;
    ASSERT_TRUE(WriteFileAt(in.path() + "\\照片.bmp", BmpBytes(3, 2, 7)));
    std::string forward = in.path() + "/照片.bmp";
    std::replace(forward.begin(), forward.end(), '\\', '/');
    std::string outForward = out.path();
    std::replace(outForward.begin(), outForward.end(), '\\', '/');
    EXPECT_EQ(RunDriver(L"--target PNG --out \"" + Wide(outForward) + L"\" \"" + Wide(forward) + L"\""), 0);
    EXPECT_EQ(Names(out.path()), std::vector<std::string>{"照片.png"});
    EXPECT_EQ(platform::NativePath("C:/图片/a.png"), "C:\\图片\\a.png");
    EXPECT_EQ(platform::NativePath("C:\\a.png"), "C:\\a.png");
}

// imgbatch-cli.exe killed while it writes 9 MB bitmaps: every file present is
// whole, the file from before is as it was or wholly replaced, an unrelated
// file is untouched, and nothing else is left under another name than one
// whole temporary file: a kill in the instant between clearing its delete
// disposition and the rename leaves it behind.
TEST(WindowsBatch, KilledRunLeavesOnlyWholeFiles) {
    TemporaryFolder in;
    const std::vector<uint8_t> big = BmpBytes(1800, 1700, 9);
    std::vector<std::string> arguments;
    for (int i = 0; i < 6; ++i) {
        const std::string path = in.path() + "\\源" + std::to_string(i) + ".bmp";
        ASSERT_TRUE(WriteFileAt(path, big));
        arguments.push_back(path);
    }
    for (const int delay : {5, 20, 60, 150}) {
        SCOPED_TRACE("killed after " + std::to_string(delay) + " ms");
        TemporaryFolder out;
        const std::vector<uint8_t> before = BmpBytes(2, 2, 5), unrelated = {'k', 'e', 'e', 'p'};
        ASSERT_TRUE(WriteFileAt(out.path() + "\\源0.bmp", before));
        ASSERT_TRUE(WriteFileAt(out.path() + "\\unrelated.txt", unrelated));

        std::wstring commandLine = L"\"" + Wide(IMGBATCH_CLI) + L"\" --target BMP --out \"" + Wide(out.path()) + L"\"";
        for (const std::string& argument : arguments) commandLine += L" \"" + Wide(argument) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = startup.hStdError = startup.hStdInput = nullptr;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &process));
        Sleep(DWORD(delay));
        TerminateProcess(process.hProcess, 9);
        WaitForSingleObject(process.hProcess, 30000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);

        int temporaryFiles = 0;
        for (const std::string& name : Names(out.path())) {
            const std::vector<uint8_t> bytes = ReadFileAt(out.path() + "\\" + name);
            if (name == "unrelated.txt") {
                EXPECT_EQ(bytes, unrelated);
            } else if (name == "源0.bmp") {
                EXPECT_TRUE(bytes == before || bytes == big) << name << " is neither the old file nor the whole new one";
            } else {
                EXPECT_EQ(bytes.size(), big.size()) << name;
                EXPECT_TRUE(bytes == big) << name << " is not whole";
                if (name.find(".part") != std::string::npos) ++temporaryFiles;
            }
        }
        EXPECT_LE(temporaryFiles, 1);
    }
}

}  // namespace

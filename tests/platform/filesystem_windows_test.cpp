// The Win32 services under test with Windows paths, as the dialogs give them.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "conversion/file_list.h"
#include "platform/filesystem.h"
#include "platform/wide_text.h"
#include "support/test_support.h"
#include "support/windows_support.h"
#include "ui/add_files.h"

using testing_support::TemporaryFolder;

namespace {

using windows_support::ExistsAt;
using windows_support::Names;
using windows_support::ReadFileAt;
using windows_support::Wide;
using windows_support::WriteFileAt;

// Code page 936 really is the ANSI code page of this run, so the names below
// cross a system whose narrow calls would mangle some of them.
TEST(WindowsPlatform, CodePage936IsLive) {
    // Checks the setup rather than the code: under another code page the tests below could pass
    // without showing that names survive one that cannot hold them.
    EXPECT_EQ(GetACP(), 936u) << "run under Wine with LANG=zh_CN.UTF-8 and LOCPATH holding that locale";
}

TEST(WindowsPlatform, RunDirectoryHoldsThisExecutable) {
    const std::string directory = platform::RunDirectory();
    // back() on an empty string is undefined, so the test stops here first.
    ASSERT_FALSE(directory.empty());
    EXPECT_NE(directory.back(), '\\');
    EXPECT_TRUE(ExistsAt(directory + "\\imgbatch_tests.exe")) << directory;
}

TEST(WindowsPlatform, DirectoryOfPathKeepsARootsSeparator) {
    struct Case {
        std::string path, directory;
    };
    // "C:\" and "C:" are different folders, the second being the drive's current directory. So the
    // separator is cut below a root but kept at it, and C:a.png gives "C:". A bare name lies in
    // ".".
    const Case cases[] = {
        {"C:\\a.png", "C:\\"},
        {"C:\\图片\\a.png", "C:\\图片"},
        {"C:\\图片\\子\\b.bmp", "C:\\图片\\子"},
        {"\\\\server\\share\\c.gif", "\\\\server\\share"},
        {"C:a.png", "C:"},
        {"a.png", "."},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::DirectoryOfPath(c.path), c.directory) << c.path;
}

// Files only, hidden ones kept, folders passed over; names with two-byte
// characters and characters outside code page 936 come back whole.
TEST(WindowsPlatform, EnumerationYieldsFilesByTheirWholeNames) {
    TemporaryFolder folder;
    const std::string base = folder.path() + "\\";
    ASSERT_TRUE(WriteFileAt(base + "照片.png", "x"));
    ASSERT_TRUE(WriteFileAt(base + "사진.bmp", "x"));
    ASSERT_TRUE(WriteFileAt(base + "hidden.ico", "x"));
    ASSERT_TRUE(SetFileAttributesW(Wide(base + "hidden.ico").c_str(), FILE_ATTRIBUTE_HIDDEN));
    // A folder named like a picture: the extension must not make it a file.
    ASSERT_TRUE(CreateDirectoryW(Wide(base + "图片.png").c_str(), nullptr));
    // In UTF-8 "h" is 0x68, 照 begins with 0xE7 and 사 with 0xEC, which gives this order.
    EXPECT_EQ(Names(folder.path()), (std::vector<std::string>{"hidden.ico", "照片.png", "사진.bmp"}));  // byte order
    EXPECT_EQ(Names(base), Names(folder.path())) << "a trailing separator changes nothing";
    EXPECT_EQ(Names(base + "missing"), std::vector<std::string>{});
}

// The folder table with Windows paths: one separator between folder and
// name, whatever the folder ends in, a drive root included.
TEST(WindowsPlatform, FolderRowsWithWindowsPaths) {
    TemporaryFolder folder;
    const std::string chinese = folder.path() + "\\图片";
    ASSERT_TRUE(CreateDirectoryW(Wide(chinese).c_str(), nullptr));
    ASSERT_TRUE(WriteFileAt(chinese + "\\a.PNG", "x"));
    ASSERT_TRUE(WriteFileAt(chinese + "\\.hidden.bmp", "x"));
    ASSERT_TRUE(SetFileAttributesW(Wide(chinese + "\\.hidden.bmp").c_str(), FILE_ATTRIBUTE_HIDDEN));
    // Not a picture's extension, so neither case below expects it.
    ASSERT_TRUE(WriteFileAt(chinese + "\\notes.txt", "x"));
    // The process id keeps two runs at the same time from sharing a file in the root.
    const std::string rootFile = "imgbatch-root-" + std::to_string(GetCurrentProcessId()) + ".gif";
    // The result is only kept here and asserted further down, so that the checks that do not need
    // the root run even where it cannot be written.
    const bool haveRoot = WriteFileAt("C:\\" + rootFile, "x");

    struct Case {
        std::string folder;
        std::vector<std::string> paths;  // sorted
    };
    const std::vector<Case> cases = {
        {chinese, {chinese + "\\.hidden.bmp", chinese + "\\a.PNG"}},
        {chinese + "\\", {chinese + "\\.hidden.bmp", chinese + "\\a.PNG"}},
    };
    for (const Case& c : cases) {
        // A new list for each case, as rows would otherwise add up across the spellings of the
        // folder.
        conversion::FileList list;
        ui::AddFolderEntries(list, c.folder);
        std::vector<std::string> paths;
        for (int row = 0; row < list.RowCount(); ++row) paths.push_back(list.GetCell(row, 0));
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, c.paths) << c.folder;
    }
    // The name is the part after the last separator, with its capitals lowered; 照片 has none and
    // stays as it is.
    EXPECT_EQ(ui::NameFromPath(chinese + "\\A.PNG"), "a.png");
    EXPECT_EQ(ui::NameFromPath("C:\\图片\\照片.JPG"), "照片.jpg");

    ASSERT_TRUE(haveRoot) << "cannot write into C:\\";
    conversion::FileList list;
    ui::AddFolderEntries(list, "C:\\");
    bool found = false;
    // The root holds files of the system too, so one row is looked for instead of comparing the
    // whole list. A doubled separator, as in C:\\name, would not match.
    for (int row = 0; row < list.RowCount(); ++row) found = found || list.GetCell(row, 0) == "C:\\" + rootFile;
    EXPECT_TRUE(found) << "the root's file is C:\\" << rootFile << ", with one separator";
    // This file lies outside the TemporaryFolder, so nothing else deletes it.
    DeleteFileW(Wide("C:\\" + rootFile).c_str());
}

// Dropped paths with Windows paths and names outside code page 936: a file
// as chosen in the dialog, a folder for every extension the readers know.
TEST(WindowsPlatform, DroppedPathsWithWindowsPaths) {
    TemporaryFolder folder;
    const std::string chinese = folder.path() + "\\图片";
    ASSERT_TRUE(CreateDirectoryW(Wide(chinese).c_str(), nullptr));
    for (const char* name : {"a.PNG", "b.webp", "c.HEIC", "d.jpeg", "사진.Tif", "notes.txt"}) {
        ASSERT_TRUE(WriteFileAt(chinese + "\\" + name, "x"));
    }
    // Looks like a picture by its name but is a folder, so no row is expected for it.
    ASSERT_TRUE(CreateDirectoryW(Wide(chinese + "\\sub.png").c_str(), nullptr));
    // Placed beside the folder and not in it, so that the folder's cases do not list it.
    const std::string photo = folder.path() + "\\照片ABC.JPG";
    ASSERT_TRUE(WriteFileAt(photo, "x"));

    struct Case {
        const char* what;
        std::vector<std::string> dropped;
        std::vector<std::string> paths;  // the folder's sorted
        std::vector<std::string> names;
    };
    const std::vector<std::string> folderPaths = {chinese + "\\a.PNG", chinese + "\\b.webp", chinese + "\\c.HEIC",
                                                  chinese + "\\d.jpeg", chinese + "\\사진.Tif"};
    // A folder's rows keep the names as they stand on the disk (a.PNG), while a file dropped by
    // itself has its name lower-cased: 照片ABC.JPG becomes 照片abc.jpg. The path keeps its capitals in
    // both cases.
    const std::vector<std::string> folderNames = {"a.PNG", "b.webp", "c.HEIC", "d.jpeg", "사진.Tif"};
    const Case cases[] = {
        {"a file", {photo}, {photo}, {"照片abc.jpg"}},
        {"a folder", {chinese}, folderPaths, folderNames},
        {"a folder ending in its separator", {chinese + "\\"}, folderPaths, folderNames},
        {"a missing path", {folder.path() + "\\missing.png"}, {}, {}},
    };
    for (const Case& c : cases) {
        conversion::FileList list;
        ui::AddDroppedPaths(list, c.dropped);
        std::vector<std::string> paths, names;
        for (int row = 0; row < list.RowCount(); ++row) {
            paths.push_back(list.GetCell(row, 0));
            names.push_back(list.GetCell(row, 1));
        }
        // The order of a folder's rows is not what is tested here, so each column is sorted before
        // it is compared.
        std::sort(paths.begin(), paths.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(paths, c.paths) << c.what;
        EXPECT_EQ(names, c.names) << c.what;
    }
}

// The window program's arguments: "/" made "\", relative ones joined to the
// current directory, whole paths as they are.
TEST(WindowsPlatform, StartPathsInTheSystemsForm) {
    wchar_t current[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, current);
    std::string here = platform::Utf8FromWide(current);
    if (here.back() != '\\') here += '\\';
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> paths;
    };
    // The first argument is the program and gives no path, and an empty argument is passed over:
    // the last row has four arguments and two paths.
    const Case cases[] = {
        {{"imgbatch.exe"}, {}},
        {{"imgbatch.exe", "C:\\图片\\a.png", "C:/图片/b.png", "\\\\server\\share\\c.gif"},
         {"C:\\图片\\a.png", "C:\\图片\\b.png", "\\\\server\\share\\c.gif"}},
        {{"imgbatch.exe", "照片.png", "sub/d.JPG", ""}, {here + "照片.png", here + "sub\\d.JPG"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::StartPaths(c.arguments), c.paths) << c.arguments.size();
}

// Only a regular file maps; a folder, a device and a pipe are refused at once.
TEST(WindowsPlatform, MappedFileRefusesWhatIsNotARegularFile) {
    TemporaryFolder folder;
    // Pipe names are shared by the whole system, so the process id keeps runs apart.
    const std::wstring pipeName = L"\\\\.\\pipe\\imgbatch-test-" + std::to_wstring(GetCurrentProcessId());
    // The handle stays open across the check: a pipe's name goes with its last handle, and Open
    // would then fail merely because nothing is there.
    HANDLE pipe = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    platform::MappedFile file;
    // wchar_t has 16 bits on Windows, so the units can be copied one by one.
    EXPECT_FALSE(file.Open(platform::Utf8FromUtf16(std::u16string(pipeName.begin(), pipeName.end()))));
    CloseHandle(pipe);
    EXPECT_FALSE(file.Open(folder.path()));
    // This device name can be opened from any folder, so the refusal has to come from the kind of
    // file and not from a failed open.
    EXPECT_FALSE(file.Open("NUL"));
    EXPECT_FALSE(file.Open(folder.path() + "\\missing.png"));
    // Windows makes no mapping of an empty file, so this one has to open without any and report
    // size 0.
    ASSERT_TRUE(WriteFileAt(folder.path() + "\\空.png", ""));
    EXPECT_TRUE(file.Open(folder.path() + "\\空.png"));
    EXPECT_EQ(file.size(), 0u);
    ASSERT_TRUE(WriteFileAt(folder.path() + "\\사진.bmp", "BM"));
    ASSERT_TRUE(file.Open(folder.path() + "\\사진.bmp"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()), file.size()), "BM");
}

TEST(WindowsPlatform, AtomicOutputReplacesOnlyOnCommitAndLeavesNothingElse) {
    TemporaryFolder folder;
    const std::string target = folder.path() + "\\照片.bmp";
    ASSERT_TRUE(WriteFileAt(target, "old"));
    {
        platform::AtomicOutputFile file;
        ASSERT_TRUE(file.Open(target));
        ASSERT_TRUE(file.Write("new-but-abandoned", 17));
    }
    // Listed after the block, when the destructor has run: the abandoned temporary file must be
    // gone as well.
    EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"照片.bmp"});
    {
        platform::AtomicOutputFile file;
        ASSERT_TRUE(file.Open(target));
        ASSERT_TRUE(file.Write("new", 3));
        ASSERT_TRUE(file.Commit());
    }
    platform::MappedFile written;
    ASSERT_TRUE(written.Open(target));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(written.data()), written.size()), "new");
    written.Close();
    EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"照片.bmp"});
    // If the call fails it gives INVALID_FILE_ATTRIBUTES, which has every bit set, so a missing
    // target fails the check too.
    const DWORD attributes = GetFileAttributesW(Wide(target).c_str());
    EXPECT_FALSE(attributes & FILE_ATTRIBUTE_HIDDEN) << "the temporary file's hidden mark does not stay";
}

}  // namespace

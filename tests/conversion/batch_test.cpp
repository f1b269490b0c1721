/*
 * Runs StartConversion on files in temporary folders, with a FakeWindow that supplies the format
 * and output folder and records messages and finished rows. Rows enter a FileList as path and
 * name; the run fills in each row's result and its output path or reason, and the tests compare
 * these with the files on disk. Most inputs are small BMPs, some under another extension. Folders
 * and lists are local to a test, so no test relies on another's output. Two tests need no files
 * and check the name rule and the target table that the conversions build on.
 */
#include "conversion/batch.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "imaging/codecs/bmp.h"
#include "platform/filesystem.h"
#include "support/test_support.h"
#include "tests/conversion/batch_support.h"

using conversion::FileList;
using testing_support::TemporaryFolder;

namespace {

using batch_support::BmpBytes;
using batch_support::FakeWindow;

// The values are positions in the target table, which FakeWindow returns as the chosen format.
// They must follow the table's order, or the tests would ask for another format.
enum Selection { kJpg = 0, kGif = 1, kPng = 2, kBmp = 3, kIco = 4 };


std::vector<std::string> Results(const FileList& list) {
    std::vector<std::string> results;
    for (int row = 0; row < list.RowCount(); ++row) results.push_back(list.GetCell(row, 2));
    return results;
}

TEST(BaseName, TextUpToTheFirstDot) {
    const std::pair<const char*, const char*> cases[] = {
        {"photo.png", "photo"},
        {"holiday.2004.bmp", "holiday"},
        {"scan", "scan"},        // no dot: the whole name
        {"IMG_0001", "IMG_0001"},
        {".bmp", ""},            // begins with a dot
        {"a.", "a"},
        {"\xE7\x85\xA7\xE7\x89\x87.jpg", "\xE7\x85\xA7\xE7\x89\x87"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(conversion::BaseName(name), expected) << name;
}

TEST(TargetTable, EntriesInBoxOrder) {
    // The position in this array is the selection, which is not the format code: JPG stands at 0
    // and has code 3. Reordering the box therefore breaks this test, not just the display.
    const std::tuple<const char*, int32_t, const char*> expected[] = {
        {"JPG", 3, ".jpg"}, {"GIF", 2, ".gif"}, {"PNG", 4, ".png"}, {"BMP", 1, ".bmp"}, {"ICO", 5, ".ico"}};
    for (int i = 0; i < conversion::kTargetCount; ++i) {
        const conversion::TargetFormat& target = conversion::TargetForSelection(i);
        EXPECT_STREQ(target.boxEntry, std::get<0>(expected[i]));
        EXPECT_EQ(target.formatCode, std::get<1>(expected[i]));
        EXPECT_STREQ(target.extension, std::get<2>(expected[i]));
    }
    // The lookup ignores case, since "bmp" finds "BMP". Comparing addresses shows that it returns
    // the table's own entry; an unknown name gives null.
    EXPECT_EQ(conversion::TargetForEntry("bmp"), &conversion::TargetForSelection(kBmp));
    EXPECT_EQ(conversion::TargetForEntry("TIF"), nullptr);
}

TEST(StartConversion, EmptyListShowsTheMessageOnly) {
    TemporaryFolder out;
    FileList list;
    FakeWindow window(kBmp, out.path());
    conversion::StartConversion(list, window);
    EXPECT_EQ(window.messages, (std::vector<std::string>{"请添加图片文件"}));
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

// Each row is reported as soon as its result is set and before the next row
// starts, so that a driver can show it at once.
TEST(StartConversion, ReportsEachRowAsItFinishes) {
    TemporaryFolder in, out;
    testing_support::WriteBytes(in.File("a.bmp"), BmpBytes(2, 2, 1));
    FileList list;
    list.AppendRow(in.File("a.bmp"), "a.bmp");
    list.AppendRow(in.File("missing.bmp"), "missing.bmp");
    // The first row's source again under another name, so the run must go on after the failed row
    // and write a second file, c.bmp.
    list.AppendRow(in.File("a.bmp"), "c.bmp");
    FakeWindow window(kBmp, out.path());
    // Without this pointer FakeWindow records only row numbers. With it, each report also copies
    // all results, which shows that later rows were still blank at that moment.
    window.list = &list;
    conversion::StartConversion(list, window);
    EXPECT_EQ(window.finished, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(window.seen.size(), 3u);
    EXPECT_EQ(window.seen[0], (std::vector<std::string>{"成功", "", ""}));
    EXPECT_EQ(window.seen[1], (std::vector<std::string>{"成功", "未知格式", ""}));
    EXPECT_EQ(window.seen[2], (std::vector<std::string>{"成功", "未知格式", "成功"}));

    FakeWindow empty(kBmp, out.path());
    FileList none;
    conversion::StartConversion(none, empty);
    EXPECT_TRUE(empty.finished.empty()) << "an empty list reports no row";
}

TEST(StartConversion, EachRowGetsItsResult) {
    TemporaryFolder in, out;
    testing_support::WriteBytes(in.File("pic.jpg"), BmpBytes(4, 3, 10));  // a BMP under another name
    testing_support::WriteText(in.File("notes.png"), "just some text, not an image\n");
    // A folder with a picture's name: the path exists, yet there is no file to read.
    std::filesystem::create_directory(in.File("folder.bmp"));
    FileList list;
    list.AppendRow(in.File("pic.jpg"), "pic.jpg");
    list.AppendRow(in.File("gone.bmp"), "gone.bmp");
    list.AppendRow(in.File("notes.png"), "notes.png");
    list.AppendRow(in.File("folder.bmp"), "folder.bmp");
    list.AppendRow("a.b", "a.b");  // a path of fewer than 4 bytes
    list.AppendRow(in.File("pic.jpg"), "again.x.y");
    FakeWindow window(kBmp, out.path());
    conversion::StartConversion(list, window);
    EXPECT_EQ(Results(list), (std::vector<std::string>{"成功", "未知格式", "未知格式", "未知格式", "未知格式", "成功"}));
    // Rows that fail put their result in the list and open no message box.
    EXPECT_TRUE(window.messages.empty());
    // The source is recognised by its content despite the .jpg name, and writing it out again as
    // BMP reproduces it byte for byte.
    EXPECT_EQ(testing_support::ReadBytes(out.File("pic.bmp")), BmpBytes(4, 3, 10));
    EXPECT_TRUE(testing_support::Exists(out.File("again.bmp")));
}

// Each finished row says what happened: the file it wrote, or why not.
TEST(StartConversion, EachRowReportsItsFileOrItsReason) {
    TemporaryFolder in, out;
    testing_support::WriteBytes(in.File("pic.bmp"), BmpBytes(4, 3, 10));
    testing_support::WriteText(in.File("notes.png"), "just some text, not an image\n");
    std::filesystem::create_directory(in.File("folder.bmp"));
    // One of outputPath and reason is filled in each case and the other is empty, so the checks
    // also show that a failed row names no file and a successful one no reason.
    const struct {
        std::string path;
        std::string outputPath;  // for 成功
        std::string reason;      // otherwise
    } cases[] = {
        // The batch joins with the system's separator ("\\" on Windows).
        {in.File("pic.bmp"), out.path() + platform::kPathSeparator + "pic.bmp", ""},
        {in.File("gone.bmp"), "", "文件不存在"},
        {in.File("notes.png"), "", "文件已损坏或格式不支持"},
        {in.File("folder.bmp"), "", "无法读取"},
    };
    FileList list;
    for (const auto& row : cases) list.AppendRow(row.path, platform::FileNameOfPath(row.path));
    FakeWindow window(kBmp, out.path());
    conversion::StartConversion(list, window);
    for (int row = 0; row < list.RowCount(); ++row) {
        EXPECT_EQ(list.OutputPathOf(row), cases[row].outputPath) << cases[row].path;
        EXPECT_EQ(list.ReasonOf(row), cases[row].reason) << cases[row].path;
    }

    // Here the source is good and the output folder is missing. That gives 失败, where an unreadable
    // source gives 未知格式, and the reason names the folder, not the source file.
    FakeWindow nowhere(kBmp, out.File("no-such-folder"));
    FileList one;
    one.AppendRow(in.File("pic.bmp"), "pic.bmp");
    conversion::StartConversion(one, nowhere);
    EXPECT_EQ(one.GetCell(0, 2), "失败");
    EXPECT_EQ(one.ReasonOf(0), "无法写入 " + out.File("no-such-folder"));
}

TEST(StartConversion, OutputNamesComeFromTheNameColumn) {
    TemporaryFolder in, out;
    testing_support::WriteBytes(in.File("src.bmp"), BmpBytes(2, 2, 1));
    FileList list;
    // The source's own name, src, plays no part: a.b.c.png is cut at its first dot and becomes
    // a.bmp, and scan becomes scan.bmp.
    list.AppendRow(in.File("src.bmp"), "a.b.c.png");
    list.AppendRow(in.File("src.bmp"), "scan");
    FakeWindow window(kBmp, out.path());
    conversion::StartConversion(list, window);
    EXPECT_EQ(Results(list), (std::vector<std::string>{"成功", "成功"}));
    EXPECT_TRUE(testing_support::Exists(out.File("a.bmp")));
    EXPECT_TRUE(testing_support::Exists(out.File("scan.bmp")));
}

TEST(StartConversion, EqualBaseNamesKeepBothFiles) {
    TemporaryFolder in, out;
    // Both names reduce to x and would land on x.bmp. The first row gets that name and the second
    // x (2).bmp; the pictures differ in size and shade, so a swap or an overwrite would show.
    testing_support::WriteBytes(in.File("x.gif"), BmpBytes(2, 2, 1));
    testing_support::WriteBytes(in.File("x.bmp"), BmpBytes(3, 3, 2));
    FileList list;
    list.AppendRow(in.File("x.gif"), "x.gif");
    list.AppendRow(in.File("x.bmp"), "x.bmp");
    FakeWindow window(kBmp, out.path());
    conversion::StartConversion(list, window);
    EXPECT_EQ(Results(list), (std::vector<std::string>{"成功", "成功"}));
    EXPECT_EQ(testing_support::ReadBytes(out.File("x.bmp")), BmpBytes(2, 2, 1));
    EXPECT_EQ(testing_support::ReadBytes(out.File("x (2).bmp")), BmpBytes(3, 3, 2));
}

TEST(StartConversion, RunningTwiceOverwritesResults) {
    TemporaryFolder in, out;
    FileList list;
    // The file doesn't exist yet, so the first run fails on this row. The second run must convert
    // it again and replace the old result, besides handling the row added in between.
    list.AppendRow(in.File("late.bmp"), "late.bmp");
    FakeWindow window(kBmp, out.path());
    conversion::StartConversion(list, window);
    EXPECT_EQ(Results(list), (std::vector<std::string>{"未知格式"}));
    testing_support::WriteBytes(in.File("late.bmp"), BmpBytes(2, 2, 1));
    list.AppendRow(in.File("late.bmp"), "second.bmp");
    conversion::StartConversion(list, window);
    EXPECT_EQ(Results(list), (std::vector<std::string>{"成功", "成功"}));
}

// A failed write never deletes what stood at the output path: not a file from
// before the run, and not the source itself when it lies there.
TEST(StartConversion, FailureLeavesExistingFilesAlone) {
    // One folder serves as source and output, and photo.ico converted to ICO keeps its name, so
    // the output path is the source file itself.
    TemporaryFolder out;
    const std::string source = out.File("photo.ico");
    testing_support::WriteBytes(source, BmpBytes(300, 20, 5));  // too wide for an icon
    const std::vector<uint8_t> before = testing_support::ReadBytes(source);
    FileList list;
    list.AppendRow(source, "photo.ico");
    FakeWindow window(kIco, out.path());
    conversion::StartConversion(list, window);
    EXPECT_EQ(Results(list), (std::vector<std::string>{"失败"}));
    EXPECT_EQ(testing_support::ReadBytes(source), before);
    // Only the source may remain, so a failed write must not leave a partial or temporary file
    // either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 1);
}

TEST(StartConversion, MissingOutputFolderFailsEveryRowAndCreatesNothing) {
    TemporaryFolder in;
    testing_support::WriteBytes(in.File("a.bmp"), BmpBytes(2, 2, 1));
    FileList list;
    list.AppendRow(in.File("a.bmp"), "a.bmp");
    list.AppendRow(in.File("a.bmp"), "b.bmp");
    // The folder's parent exists, so creating it would be possible; the last check makes sure that
    // the run doesn't.
    FakeWindow window(kBmp, in.File("no-such-folder"));
    conversion::StartConversion(list, window);
    EXPECT_EQ(Results(list), (std::vector<std::string>{"失败", "失败"}));
    EXPECT_FALSE(testing_support::Exists(in.File("no-such-folder")));
}

TEST(StartConversion, SuccessReplacesAnExistingFile) {
    TemporaryFolder in, out;
    testing_support::WriteBytes(in.File("a.bmp"), BmpBytes(2, 2, 1));
    // A file from before the run is replaced under the same name, whereas two rows of one run that
    // share a base name get separate files.
    testing_support::WriteText(out.File("a.bmp"), "old content");
    FileList list;
    list.AppendRow(in.File("a.bmp"), "a.bmp");
    FakeWindow window(kBmp, out.path());
    conversion::StartConversion(list, window);
    EXPECT_EQ(testing_support::ReadBytes(out.File("a.bmp")), BmpBytes(2, 2, 1));
}

}  // namespace

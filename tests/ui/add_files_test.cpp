/*
 * Tests how files and folders become rows of a FileList: picked in a dialog, dropped on the
 * window, named on the command line or passed to the command-line driver. FakeDialogs stands in
 * for the user, so a test sets its answer, calls the ui function and compares the list through
 * Rows. Folder tests put small placeholder files in a TemporaryFolder, since the names decide what
 * is taken. Expected rows are either written out or built from the folder itself with ListingOrder
 * and DroppedFolderRows, so the files must exist before those helpers run. Tests whose paths or
 * links are particular to Linux skip themselves on Windows.
 */
#include "ui/add_files.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

#include "platform/filesystem.h"
#include "platform/listing_order.h"
#include "support/test_support.h"

using conversion::FileList;
using testing_support::TemporaryFolder;

namespace {

// Answers the dialogs from fields the test fills in beforehand and records what it was asked. Left
// at their defaults, `files` and `folder` are empty, which is the answer of a cancelled dialog.
class FakeDialogs : public ui::FileDialogs {
public:
    std::vector<std::string> PickFiles(const std::string& title, const std::string& filter) override {
        titles.push_back(title);
        // Each call adds one entry, so comparing these vectors with a one-element vector checks
        // both the text and that the dialog was opened exactly once.
        filters.push_back(filter);
        return files;
    }
    std::string BrowseForFolder(const std::string& prompt) override {
        prompts.push_back(prompt);
        return folder;
    }
    std::vector<std::string> files;
    std::string folder;
    std::vector<std::string> titles, filters, prompts;
};

// Reduces a list to path and name pairs, which gtest can compare and print whole. The result cell
// is left out, so tests that care about it read column 2 with GetCell.
std::vector<std::pair<std::string, std::string>> Rows(const FileList& list) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const conversion::FileRow& row : list.rows()) rows.emplace_back(row.path, row.name);
    return rows;
}

// The folder's names in the order the program lists them.
std::vector<std::string> ListingOrder(const std::string& folder) {
    std::vector<std::string> names;
    platform::DirectoryEnumeration entries(folder);
    // An empty name marks the end of the enumeration, so it ends the loop and is not stored.
    for (std::string name = entries.Next(); !name.empty(); name = entries.Next()) names.push_back(name);
    // The order is applied once all names are in the vector, so expected rows built from it need
    // no order written out by hand.
    platform::PutInListingOrder(names);
    return names;
}

// Only ASCII letters change case: the bytes of UTF-8 and GBK characters have to come through as
// they were, or the name would no longer match its file.
TEST(NameFromPath, TextAfterTheLastSeparatorLowerCased) {
    SKIP_ON_WINDOWS("a table of Linux paths; the Windows paths are in filesystem_windows_test.cpp");
    // Some literals are split before "ABC" because a hex escape takes every hex digit that
    // follows: "\x87ABC" would be read as one oversized escape, not as the byte 0x87 and three
    // letters.
    const std::pair<const char*, const char*> cases[] = {
        {"/home/pics/Photo.JPG", "photo.jpg"},
        {"Photo.JPG", "photo.jpg"},                      // no separator: the whole text
        {"/home/pics/", ""},                             // separator last: empty
        {"/a.png", "a.png"},                             // in the root
        {"/x/MiXeD.Case.BmP", "mixed.case.bmp"},
        // UTF-8: 图片/照片ABC.JPG, the Chinese bytes untouched
        {"/\xE5\x9B\xBE\xE7\x89\x87/\xE7\x85\xA7\xE7\x89\x87" "ABC.JPG", "\xE7\x85\xA7\xE7\x89\x87" "abc.jpg"},
        // GBK bytes of 图/照片.JPG: two-byte characters left as they are
        {"/\xCD\xBC/\xD5\xD5\xC6\xAC.JPG", "\xD5\xD5\xC6\xAC.jpg"},
        // a lead byte that ends the text stays a character of its own
        {"/dir/A\xE7", "a\xE7"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(ui::NameFromPath(path), expected) << path;
}

// Without a dot the whole name counts as the extension, so "gif" gives "gif", while "name." gives
// an empty one. Only the last dot matters: "e.png.txt" is a txt.
TEST(ExtensionOf, TextAfterTheLastDotLowerCased) {
    const std::pair<const char*, const char*> cases[] = {
        {"A.JPG", "jpg"}, {"e.png.txt", "txt"}, {"gif", "gif"}, {".bmp", "bmp"},
        {"name.", ""},    {"b.jpeg", "jpeg"},   {"\xE7\x85\xA7.PNG", "png"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(ui::ExtensionOf(name), expected) << name;
}

// The path keeps its case and only the name is lower-cased. Rows follow the order of the
// selection, unsorted: b.png stays ahead of A.bmp.
TEST(AddFiles, EveryChosenFileGetsARowWithItsLowerCasedName) {
    SKIP_ON_WINDOWS("a table of Linux paths; the Windows paths are in filesystem_windows_test.cpp");
    struct Case {
        std::vector<std::string> chosen;
        std::vector<std::pair<std::string, std::string>> rows;
    };
    const Case cases[] = {
        {{"/pics/Photo.JPG"}, {{"/pics/Photo.JPG", "photo.jpg"}}},
        {{"/pics/b.png", "/pics/A.bmp", "/pics/c.GIF"},
         {{"/pics/b.png", "b.png"}, {"/pics/A.bmp", "a.bmp"}, {"/pics/c.GIF", "c.gif"}}},
        {{"/a.png"}, {{"/a.png", "a.png"}}},
        {{"/notes/readme.TXT"}, {{"/notes/readme.TXT", "readme.txt"}}},  // extension not looked at
        {{}, {}},                                                       // cancelled
    };
    for (const Case& c : cases) {
        // A new fake and a new list for each case keep the recorded titles and filters down to
        // this one call. The cancelled case must still have asked once, though it adds no row.
        FakeDialogs dialogs;
        dialogs.files = c.chosen;
        FileList list;
        ui::AddFiles(list, dialogs);
        EXPECT_EQ(Rows(list), c.rows);
        EXPECT_EQ(dialogs.titles, std::vector<std::string>{"打开单个或多个文件"});
        EXPECT_EQ(dialogs.filters, std::vector<std::string>{ui::kFileFilter});
    }
}

// Columns are 0 for the path, 1 for the name and 2 for the result. Adding must leave the result in
// row 0 alone and start the new row with an empty one.
TEST(AddFiles, AppendsAfterExistingRowsAndKeepsTheirResults) {
    FakeDialogs dialogs;
    dialogs.files = {"/p/new.bmp"};
    FileList list;
    list.AppendRow("/p/old.bmp", "old.bmp");
    list.SetCell(0, 2, "成功");
    ui::AddFiles(list, dialogs);
    ASSERT_EQ(list.RowCount(), 2);
    EXPECT_EQ(list.GetCell(0, 2), "成功");
    EXPECT_EQ(list.GetCell(1, 0), "/p/new.bmp");
    EXPECT_EQ(list.GetCell(1, 2), "");
}

TEST(AddFiles, ASelectionOfAnySizeIsAddedWhole) {
    SKIP_ON_WINDOWS("a table of Linux paths; the Windows paths are in filesystem_windows_test.cpp");
    FakeDialogs dialogs;
    size_t answerBytes = 0;
    for (int i = 0; i < 3000; ++i) {
        dialogs.files.push_back("/home/user/pictures/holiday/photo-number-" + std::to_string(i) + ".jpg");
        // The one extra byte stands for a separator after each path. With 46 bytes plus the digits
        // of `i` for each entry, the 3000 paths come to 148890 bytes.
        answerBytes += dialogs.files.back().size() + 1;
    }
    // Guards the test itself: with shorter paths or fewer of them the selection could drop below
    // this size and the checks after it would prove less.
    ASSERT_GT(answerBytes, 61440u);
    FileList list;
    ui::AddFiles(list, dialogs);
    ASSERT_EQ(list.RowCount(), 3000);
    // The last row is the one a cut-off selection would lose or shorten, so its path and name are
    // checked in full.
    EXPECT_EQ(list.GetCell(2999, 0), dialogs.files.back());
    EXPECT_EQ(list.GetCell(2999, 1), "photo-number-2999.jpg");
}

// The filter is a run of label and pattern pairs, each part ended by '|'. The order matters to
// users because an entry is chosen by its place in the list.
TEST(AddFiles, FilterKeepsTheSixEntriesFirstThenAllPicturesAndAllFiles) {
    const std::string filter = ui::kFileFilter;
    const std::string six =
        "图片文件|*.bmp;*.jpg;*.gif;*.png;*.ico|BMP文件|*.bmp|JPG文件|*.jpg|GIF文件|*.gif|PNG文件|*.png|ICO文件|*.ico|";
    // Has to be an ASSERT: a filter shorter than `six` fails here, whereas going on would make
    // substr throw for a start past the end.
    ASSERT_EQ(filter.compare(0, six.size(), six), 0);
    std::string allPictures = "所有图片文件|";
    for (const char* extension : ui::kReaderExtensions) {
        // The text ends in '|' only before the first pattern, so the semicolon goes between
        // patterns and not ahead of them: extensions a and b give "*.a;*.b".
        if (allPictures.back() != '|') allPictures += ";";
        allPictures += std::string("*.") + extension;
    }
    EXPECT_EQ(filter.substr(six.size()), allPictures + "|所有文件|*.*|");
}

// Unlike rows for chosen files, rows from a folder keep the name's case, so A.JPG stays "A.JPG".
// The extension is still matched without regard to case.
TEST(AddFolder, TakesTheFolderItselfForEveryReadersExtensionInNameOrder) {
    SKIP_ON_WINDOWS("makes a folder link; the Windows folder table is in add_files_windows_test.cpp");
    TemporaryFolder folder;
    struct Entry {
        const char* name;
        bool isFolder;
        bool taken;
    };
    const Entry entries[] = {
        {"A.JPG", false, true},      {"b.jpeg", false, true},  {"c.tif", false, true},
        {"d.PNG", false, true},      {"e.png.txt", false, false},
        {"gif", false, true},        // no dot: the whole name is the extension
        {".bmp", false, true},       {".h.ico", false, true},  // hidden files count
        {"x.png", true, false},      // a folder is never a row, nor is anything in it
        {"\xE5\x9B\xBE.Gif", false, true},
    };
    for (const Entry& entry : entries) {
        if (entry.isFolder) {
            std::filesystem::create_directory(folder.File(entry.name));
            // The inner file has an extension that would be taken, so a search that went into
            // subfolders would show up as an extra row.
            testing_support::WriteText(folder.File(entry.name) + "/inner.png", "x");
        } else {
            testing_support::WriteText(folder.File(entry.name), "x");
        }
    }
    // The link's own name ends in .bmp, so a check of the extension alone would let it in; it has
    // to be recognised as leading to a folder.
    std::filesystem::create_directory_symlink(folder.File("x.png"), folder.File("link.bmp"));  // passed over

    FakeDialogs dialogs;
    dialogs.folder = folder.path();
    FileList list;
    ui::AddFolder(list, dialogs);

    EXPECT_EQ(dialogs.prompts, std::vector<std::string>{"请选择目录"});
    std::vector<std::pair<std::string, std::string>> expected;
    // In NTFS's order (upper-cased, then code unit by code unit), names as found.
    for (const char* name : {".bmp", ".h.ico", "A.JPG", "b.jpeg", "c.tif", "d.PNG", "gif", "\xE5\x9B\xBE.Gif"}) {
        expected.emplace_back(folder.path() + "/" + name, name);
    }
    EXPECT_EQ(Rows(list), expected);
}

// The folder command, a dropped folder and a folder on the window's command
// line give one list, in name order.
TEST(AddFolder, EveryWayOfAddingAFolderGivesTheSameRows) {
    TemporaryFolder folder;
    for (const char* name : {"g.tif", "f.jxl", "e.avif", "d.webp", "c.heic", "b.jpeg", "A.JPG", "gif", "notes.txt"}) {
        testing_support::WriteText(folder.File(name), "x");
    }
    std::filesystem::create_directory(folder.File("x.png"));
    FakeDialogs dialogs;
    dialogs.folder = folder.path();
    FileList byCommand, byDrop, byCommandLine;
    ui::AddFolder(byCommand, dialogs);
    ui::AddDroppedPaths(byDrop, {folder.path()});
    // StartPaths drops the first argument as the program's name, which leaves the folder as the
    // only path to add.
    ui::AddDroppedPaths(byCommandLine, ui::StartPaths({"imgbatch", folder.path()}));
    std::vector<std::pair<std::string, std::string>> expected;
    const char separator = platform::kPathSeparator;
    for (const char* name : {"A.JPG", "b.jpeg", "c.heic", "d.webp", "e.avif", "f.jxl", "g.tif", "gif"}) {
        expected.emplace_back(folder.path() + separator + name, name);
    }
#ifdef _WIN32
    // The system's order stays (Wine's is the Linux file system's).
    std::sort(expected.begin(), expected.end());
    auto rows = Rows(byCommand);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, expected);
#else
    EXPECT_EQ(Rows(byCommand), expected);
#endif
    // Compared without sorting on every platform: whatever order the system gives, the three ways
    // must agree on it.
    EXPECT_EQ(Rows(byDrop), Rows(byCommand));
    EXPECT_EQ(Rows(byCommandLine), Rows(byCommand));
}

TEST(AddFolder, OneSeparatorBetweenFolderAndName) {
    SKIP_ON_WINDOWS("a table of Linux paths; the Windows paths are in filesystem_windows_test.cpp");
    TemporaryFolder folder;
    testing_support::WriteText(folder.File("a.png"), "x");
    // The same folder with and without its trailing slash: both must give ".../a.png", not
    // ".../a.png" once and "...//a.png" the other time.
    for (const std::string& chosen : {folder.path(), folder.path() + "/"}) {
        FakeDialogs dialogs;
        dialogs.folder = chosen;
        FileList list;
        ui::AddFolder(list, dialogs);
        ASSERT_EQ(list.RowCount(), 1) << chosen;
        EXPECT_EQ(list.GetCell(0, 0), folder.path() + "/a.png");
    }
}

TEST(AddFolder, NothingAddedWithoutAFolderOrMatches) {
    TemporaryFolder empty;
    testing_support::WriteText(empty.File("notes.txt"), "x");
    // In turn: a cancelled dialog, a folder whose only file has an extension no reader takes, and
    // a path that does not exist. Each must end quietly with an empty list.
    for (const std::string& chosen : {std::string(), empty.path(), empty.File("removed-meanwhile")}) {
        FakeDialogs dialogs;
        dialogs.folder = chosen;
        FileList list;
        ui::AddFolder(list, dialogs);
        EXPECT_EQ(list.RowCount(), 0) << chosen;
    }
}

TEST(AddFolder, TheSameFolderTwiceGivesItsFilesTwice) {
    TemporaryFolder folder;
    testing_support::WriteText(folder.File("a.png"), "x");
    testing_support::WriteText(folder.File("b.bmp"), "x");
    FakeDialogs dialogs;
    dialogs.folder = folder.path();
    FileList list;
    ui::AddFolder(list, dialogs);
    ui::AddFolder(list, dialogs);
    // Rows 0 and 1 come from the first call, 2 and 3 from the second. Paths already listed are not
    // looked for, so each file appears twice.
    ASSERT_EQ(list.RowCount(), 4);
    EXPECT_EQ(list.GetCell(0, 0), list.GetCell(2, 0));
    EXPECT_EQ(list.GetCell(1, 0), list.GetCell(3, 0));
}

using RowTexts = std::vector<std::pair<std::string, std::string>>;

// The rows a dropped folder gives: the files named in `taken`, in the order
// the file system lists them, under the folder's path and one separator.
RowTexts DroppedFolderRows(const std::string& folder, const std::vector<std::string>& taken) {
    RowTexts rows;
    for (const std::string& name : ListingOrder(folder)) {
        // A name in `taken` that is not on disk simply gives no row, so callers compare the row
        // count with the number of names. `folder` must come without a trailing slash, as one is
        // added here.
        if (std::find(taken.begin(), taken.end(), name) != taken.end()) rows.emplace_back(folder + "/" + name, name);
    }
    return rows;
}

// Appends the parts in the order given and keeps duplicates, which is how a drop of several paths
// is expected to be listed.
RowTexts Joined(std::initializer_list<RowTexts> parts) {
    RowTexts rows;
    for (const RowTexts& part : parts) rows.insert(rows.end(), part.begin(), part.end());
    return rows;
}

// A dropped file is taken whatever its extension and its name is lower-cased; a dropped folder is
// filtered by extension and its names stay as found. Paths that are neither a file nor a folder
// give nothing.
TEST(AddDroppedPaths, FilesAsChosenFoldersForEveryReadersExtensionTheRestPassedOver) {
    SKIP_ON_WINDOWS("makes links and Linux paths; the Windows table is in filesystem_windows_test.cpp");
    TemporaryFolder root;
    // A folder with files the readers know and others.
    const std::string pics = root.File("pics");
    std::filesystem::create_directory(pics);
    for (const char* name : {"A.JPG", "b.jpeg", "c.tif", "d.PNG", "e.png.txt", "gif", ".bmp", ".h.ico", "f.webp",
                             "G.HEIC", "h.Tiff", "readme.txt", "noextension", "图.Gif"}) {
        testing_support::WriteText(pics + "/" + name, "x");
    }
    std::filesystem::create_directory(pics + "/x.png");
    testing_support::WriteText(pics + "/x.png/inner.png", "x");  // subfolders are not entered
    std::filesystem::create_directory_symlink(pics + "/x.png", pics + "/link.bmp");
    const std::vector<std::string> taken = {"A.JPG", "b.jpeg", "c.tif", "d.PNG",  "gif",  ".bmp",
                                            ".h.ico", "f.webp", "G.HEIC", "h.Tiff", "图.Gif"};
    const std::string chinese = root.File("图片");
    std::filesystem::create_directory(chinese);
    testing_support::WriteText(chinese + "/照片.JXL", "x");
    // One file for each extension the readers know, in capitals.
    const std::string every = root.File("every");
    std::filesystem::create_directory(every);
    std::vector<std::string> everyName;
    for (const char* extension : {"BMP", "JPG",  "GIF",  "PNG",  "ICO",  "JPEG", "JPE", "JFIF", "TIF", "TIFF", "TGA",
                                  "PCX", "WBMP", "WMF",  "JP2",  "J2K",  "J2C",  "JPC", "PGX",  "PNM", "PBM",  "PGM",
                                  "PPM", "PAM",  "RAS",  "MIF",  "WEBP", "HEIC", "HEIF", "HIF", "AVIF", "JXL"}) {
        everyName.push_back(std::string("P.") + extension);
        testing_support::WriteText(every + "/" + everyName.back(), "x");
    }
    // Lies among the known extensions but is absent from `everyName`, so a row for it would make
    // the "every" case fail.
    testing_support::WriteText(every + "/P.PSD", "x");
    testing_support::WriteText(root.File("Photo.JPG"), "x");
    testing_support::WriteText(root.File("README"), "x");
    testing_support::WriteText(root.File("notes.TXT"), "x");
    testing_support::WriteText(root.File("照片ABC.PNG"), "x");

    const RowTexts picsRows = DroppedFolderRows(pics, taken);
    // Makes sure the expectation is complete before it is used: a file that was not created would
    // otherwise be missing from the expected rows without notice.
    ASSERT_EQ(picsRows.size(), taken.size());
    ASSERT_EQ(DroppedFolderRows(every, everyName).size(), 32u);
    struct Case {
        const char* what;
        std::vector<std::string> dropped;
        RowTexts rows;
    };
    const Case cases[] = {
        {"a file: named as a chosen one, lower-cased", {root.File("Photo.JPG")},
         {{root.File("Photo.JPG"), "photo.jpg"}}},
        {"a file without an extension", {root.File("README")}, {{root.File("README"), "readme"}}},
        {"a file no reader knows: its extension is not looked at", {root.File("notes.TXT")},
         {{root.File("notes.TXT"), "notes.txt"}}},
        {"a Chinese file name", {root.File("照片ABC.PNG")},
         {{root.File("照片ABC.PNG"), "照片abc.png"}}},
        {"a folder: every extension a reader knows, names as found", {pics}, picsRows},
        {"a folder of every extension the readers know", {every}, DroppedFolderRows(every, everyName)},
        {"a folder ending in its separator: one separator before the names", {pics + "/"}, picsRows},
        {"a folder twice: its files twice", {pics, pics}, Joined({picsRows, picsRows})},
        {"a Chinese folder", {chinese},
         {{chinese + "/照片.JXL", "照片.JXL"}}},
        {"a missing path", {root.File("missing.png")}, {}},
        {"a device, an empty path", {"/dev/null", ""}, {}},
        {"a mix, in the order given",
         {root.File("README"), root.File("missing"), pics, root.File("Photo.JPG")},
         Joined({{{root.File("README"), "readme"}}, picsRows, {{root.File("Photo.JPG"), "photo.jpg"}}})},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        // Starting from an empty list keeps the cases independent, so the folder dropped twice
        // doubles its rows only within its own case.
        FileList list;
        ui::AddDroppedPaths(list, c.dropped);
        EXPECT_EQ(Rows(list), c.rows) << c.what;
    }
}

// Drops the very file that row 0 already holds: it must get a second row with an empty result, not
// reuse or reset the first.
TEST(AddDroppedPaths, AppendsAfterTheRowsThereAndLeavesThemAlone) {
    TemporaryFolder folder;
    testing_support::WriteText(folder.File("b.bmp"), "x");
    FileList list;
    list.AppendRow(folder.File("b.bmp"), "b.bmp");
    list.SetCell(0, 2, "成功");
    ui::AddDroppedPaths(list, {folder.File("b.bmp")});
    ASSERT_EQ(list.RowCount(), 2);  // not compared with the rows there
    EXPECT_EQ(list.GetCell(0, 2), "成功");
    EXPECT_EQ(list.GetCell(1, 0), list.GetCell(0, 0));
    EXPECT_EQ(list.GetCell(1, 2), "");
}

TEST(StartPaths, TheArgumentsAfterTheProgramsNameMadeAbsolute) {
    SKIP_ON_WINDOWS("Linux paths; the Windows ones are in filesystem_windows_test.cpp");
    // Relative arguments are resolved against the working directory of the test process. The files
    // need not exist, since StartPaths only works out the paths.
    const std::string here = std::filesystem::current_path().string();
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {{"imgbatch"}, {}},  // no arguments: today's start
        {{"imgbatch", "/pics/A.png", "/pics"}, {"/pics/A.png", "/pics"}},
        {{"imgbatch", "A.png", "sub/b.JPG", "图"}, {here + "/A.png", here + "/sub/b.JPG", here + "/图"}},
        {{"imgbatch", "", "/a.png"}, {"/a.png"}},  // an empty argument names nothing
    };
    for (const Case& c : cases) EXPECT_EQ(ui::StartPaths(c.arguments), c.paths) << c.arguments.size();
}

// Checks the driver against the list AddFolder builds in this process, so the two ways of
// expanding a folder cannot drift apart.
TEST(CliFolder, RowsAsAddFolderGivesThemInArgumentOrder) {
    SKIP_ON_WINDOWS("the driver runs from a POSIX shell here; the Windows driver is checked by tools/windows-test");
    TemporaryFolder folder, out;
    for (const char* name : {"one.bmp", "Two.PNG", "skip.tif", "three.ico"}) {
        testing_support::WriteText(folder.File(name), "not an image");
    }
    testing_support::WriteText(out.File("first.BMP"), "x");
    testing_support::WriteText(out.File("last.gif"), "x");

    FakeDialogs dialogs;
    dialogs.folder = folder.path();
    FileList expected;
    // Rows are appended in the order of the arguments below: file, folder, file. The names stay
    // empty because only the paths are compared with the driver's output.
    expected.AppendRow(out.File("first.BMP"), "");
    ui::AddFolder(expected, dialogs);
    expected.AppendRow(out.File("last.gif"), "");

    std::string output;
    const int exitCode = testing_support::RunCli(
        "--target BMP --out " + testing_support::ShellQuote(out.path()) + " " +
            testing_support::ShellQuote(out.File("first.BMP")) + " --folder " +
            testing_support::ShellQuote(folder.path()) + " " + testing_support::ShellQuote(out.File("last.gif")),
        output);
    // The exit code is 0 although none of the inputs is an image: an unknown format is reported on
    // that file's line and does not fail the run.
    ASSERT_EQ(exitCode, 0);
    std::string lines;
    // One line per row, the result and the path with a tab between. Comparing the whole text also
    // checks the order, in which Two.PNG follows three.ico because case is ignored.
    for (const conversion::FileRow& row : expected.rows()) lines += std::string("未知格式\t") + row.path + "\n";
    EXPECT_EQ(output, lines);
}

}  // namespace

namespace {

// The start folder is the parent of the output folder, but only when the output lies apart from
// the program. It is empty when both are the same folder, when there is no output folder, and when
// the parent would be the root, as for "/imgbatch".
TEST(DialogStartFolder, PicturesForAnInstalledProgramElseTheDialogsOwn) {
    SKIP_ON_WINDOWS("Linux paths; on Windows the output folder is the program's own");
    struct Case {
        std::string program, output, start;
    };
    const Case cases[] = {
        {"/usr/bin", "/home/u/Pictures/imgbatch", "/home/u/Pictures"},  // installed
        {"/opt/imgbatch", "/opt/imgbatch", ""},                         // portable: as today
        {"/usr/bin", "", ""},
        {"/usr/bin", "/imgbatch", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::DialogStartFolder(c.program, c.output), c.start) << c.output;
}

}  // namespace

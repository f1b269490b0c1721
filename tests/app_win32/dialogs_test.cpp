// The open-file dialog and the folder browser as the system receives them,
// and their answers turned into rows, over a stand-in for the system calls.
#include <gtest/gtest.h>

#include <cderr.h>

#include "ui/win32/win32_file_dialogs.h"
#include "window_support.h"

using namespace win32_testing;

namespace {

// Drives the window's two file dialogs through a fake that records each request and hands back a
// prepared answer, so no real dialog appears. Dialogs::Make wraps the fake in a Win32FileDialogs
// and the TestWindow takes that over; a simulated click on toolbar button 0 or 2 then runs the
// whole path, and the test compares the recorded request and the rows in the file list. The fake
// writes into vectors that belong to Dialogs, so each test declares Dialogs before the window and
// it outlives the window.
struct OpenRequest {
    std::wstring title;
    std::wstring filter;  // up to and with its closing double zero
    DWORD flags;
    DWORD filterIndex;
    // Buffer capacity in characters, closing zeros included.
    DWORD maxFile;
    bool hasInitialName;
    bool hasInitialFolder;
    bool hasDefaultExtension;
};

// Answers the open dialog with `answer` (zero-separated, as the dialog
// writes it), reporting a too-small buffer the way the dialog does; answers
// the browser with `folder`.
class FakeCommonDialogs : public ui::CommonDialogs {
public:
    FakeCommonDialogs(std::vector<OpenRequest>& openRequests, std::vector<BROWSEINFOW>& browseRequests,
                      std::vector<std::wstring>& prompts, std::wstring answer, std::wstring folder)
        : openRequests_(openRequests), browseRequests_(browseRequests), prompts_(prompts),
          answer_(std::move(answer)), folder_(std::move(folder)) {}

    bool ShowOpenDialog(OPENFILENAMEW& request, DWORD& error) override {
        // Stops on the first of two zeros in a row, so the copy up to end + 2 takes in both. A
        // filter without that double zero would send the scan past its end.
        const wchar_t* end = request.lpstrFilter;
        while (end[0] != L'\0' || end[1] != L'\0') ++end;
        openRequests_.push_back({request.lpstrTitle, std::wstring(request.lpstrFilter, end + 2), request.Flags,
                                 request.nFilterIndex, request.nMaxFile, request.lpstrFile[0] != L'\0',
                                 request.lpstrInitialDir != nullptr, request.lpstrDefExt != nullptr});
        // An empty answer plays the user's cancel: false with error 0, which tells it apart from a
        // failure.
        if (answer_.empty()) {
            error = 0;
            return false;
        }
        // The answer's size already counts its closing zeros, so an answer exactly as long as the
        // buffer still fits.
        if (answer_.size() > request.nMaxFile) {
            // The size needed, cut to the two bytes the dialog has for it.
            *reinterpret_cast<WORD*>(request.lpstrFile) = static_cast<WORD>(answer_.size());
            error = FNERR_BUFFERTOOSMALL;
            return false;
        }
        std::copy(answer_.begin(), answer_.end(), request.lpstrFile);
        return true;
    }

    std::wstring ShowFolderBrowser(BROWSEINFOW& request) override {
        // This copies only the structure, whose pointers may not outlive the call; the prompt's
        // text is therefore kept as a string of its own.
        browseRequests_.push_back(request);
        prompts_.push_back(request.lpszTitle);
        return folder_;
    }

private:
    // References, because the fake itself ends up inside the window's dialogs, where the test
    // can't reach it.
    std::vector<OpenRequest>& openRequests_;
    std::vector<BROWSEINFOW>& browseRequests_;
    std::vector<std::wstring>& prompts_;
    std::wstring answer_;
    std::wstring folder_;
};

struct Dialogs {
    std::vector<OpenRequest> openRequests;
    std::vector<BROWSEINFOW> browseRequests;
    std::vector<std::wstring> prompts;
    // An empty folder stands for a cancelled browser, as an empty answer does for the open dialog.
    std::unique_ptr<ui::Win32FileDialogs> Make(std::wstring answer, std::wstring folder = L"") {
        return std::make_unique<ui::Win32FileDialogs>(std::make_unique<FakeCommonDialogs>(
            openRequests, browseRequests, prompts, std::move(answer), std::move(folder)));
    }
};

std::wstring Answer(std::initializer_list<std::wstring> parts) {
    std::wstring answer;
    for (const std::wstring& part : parts) answer += part + L'\0';
    return answer + L'\0';
}

}  // namespace

TEST(Win32Dialogs, OpenDialogIsAskedWithTheTitleFilterAndFlags) {
    Dialogs dialogs;
    TestWindow test(dialogs.Make(L""));
    ASSERT_TRUE(test.created);
    test.window->ToolbarClicked(0);
    ASSERT_EQ(dialogs.openRequests.size(), 1u);
    const OpenRequest& request = dialogs.openRequests.front();
    EXPECT_EQ(Narrow(request.title), "打开单个或多个文件");
    // The six entries first, then every reader's extension and every file.
    const wchar_t filter[] = L"图片文件\0*.bmp;*.jpg;*.gif;*.png;*.ico\0BMP文件\0*.bmp\0JPG文件\0*.jpg\0"
                             L"GIF文件\0*.gif\0PNG文件\0*.png\0ICO文件\0*.ico\0"
                             L"所有图片文件\0*.bmp;*.jpg;*.gif;*.png;*.ico;*.jpeg;*.jpe;*.jfif;*.tif;*.tiff;*.tga;*.pcx;"
                             L"*.wbmp;*.wmf;*.jp2;*.j2k;*.j2c;*.jpc;*.pgx;*.pnm;*.pbm;*.pgm;*.ppm;*.pam;*.ras;*.mif;"
                             L"*.webp;*.heic;*.heif;*.hif;*.avif;*.jxl\0所有文件\0*.*\0";
    // std::size counts the literal's implicit zero too, which together with the written one makes
    // the closing double zero. Without a length the string would end at the first zero, after the
    // first label.
    EXPECT_EQ(request.filter, std::wstring(filter, std::size(filter)));
    EXPECT_EQ(request.filterIndex, 1u) << "the first entry";
    struct Flag {
        const char* name;
        DWORD bit;
        bool set;
    };
    // Only the bits listed here are checked; another flag in the request doesn't fail the test.
    const Flag flags[] = {{"OFN_ALLOWMULTISELECT", OFN_ALLOWMULTISELECT, true},
                          {"OFN_EXPLORER", OFN_EXPLORER, true},
                          {"OFN_FILEMUSTEXIST", OFN_FILEMUSTEXIST, true},
                          {"OFN_PATHMUSTEXIST", OFN_PATHMUSTEXIST, true},
                          {"OFN_HIDEREADONLY", OFN_HIDEREADONLY, true},
                          {"OFN_NOVALIDATE", OFN_NOVALIDATE, false},
                          {"OFN_ENABLEHOOK", OFN_ENABLEHOOK, false},
                          {"OFN_CREATEPROMPT", OFN_CREATEPROMPT, false}};
    for (const Flag& flag : flags) EXPECT_EQ((request.flags & flag.bit) != 0, flag.set) << flag.name;
    // The file buffer doubles as input: text left in it would show up as a proposed name.
    EXPECT_FALSE(request.hasInitialName);
    EXPECT_FALSE(request.hasInitialFolder);
    EXPECT_FALSE(request.hasDefaultExtension);
    EXPECT_EQ(test.window->fileList().RowCount(), 0) << "cancel adds nothing";
    EXPECT_TRUE(test.messages.empty());
}

TEST(Win32Dialogs, OpenAnswersBecomeRows) {
    struct Case {
        const char* name;
        std::wstring answer;
        std::vector<std::string> paths;
        std::vector<std::string> names;
    };
    // With several files the first part is the folder and the rest are bare names. A drive root
    // already ends in a backslash, so the joined path must not get a second one. Paths keep their
    // case, while the name column is in lower case.
    const Case cases[] = {
        {"one file, its full path", Answer({L"D:\\Pics\\Photo.JPG"}), {"D:\\Pics\\Photo.JPG"}, {"photo.jpg"}},
        {"three in a folder",
         Answer({L"D:\\Pics", L"A.png", L"b.GIF", L"图.bmp"}),
         {"D:\\Pics\\A.png", "D:\\Pics\\b.GIF", "D:\\Pics\\图.bmp"},
         {"a.png", "b.gif", "图.bmp"}},
        {"two in a drive root", Answer({L"D:\\", L"a.png", L"b.png"}), {"D:\\a.png", "D:\\b.png"}, {"a.png", "b.png"}},
    };
    // New dialogs and a new window for each case, so that no rows carry over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dialogs dialogs;
        TestWindow test(dialogs.Make(c.answer));
        ASSERT_TRUE(test.created);
        test.window->ToolbarClicked(0);
        std::vector<std::string> paths;
        for (const conversion::FileRow& row : test.window->fileList().rows()) paths.push_back(row.path);
        EXPECT_EQ(paths, c.paths);
        EXPECT_EQ(Names(test.window->fileList()), c.names);
    }
}

TEST(Win32Dialogs, AnswerTooLongForTheBufferIsAskedAgainAndKeptWhole) {
    // 3000 names of 32 characters: far past 61440 characters, and past what
    // the dialog's two-byte size report can hold.
    std::vector<std::wstring> parts = {L"C:\\A long folder name for many files"};
    for (int index = 0; index < 3000; ++index) {
        wchar_t name[64];
        swprintf(name, 64, L"Picture number %016d.png", index);
        parts.push_back(name);
    }
    std::wstring answer;
    for (const std::wstring& part : parts) answer += part + L'\0';
    answer += L'\0';
    Dialogs dialogs;
    TestWindow test(dialogs.Make(answer));
    ASSERT_TRUE(test.created);
    test.window->ToolbarClicked(0);
    // The answer is 108038 characters long, of which the two-byte report keeps 42502, less than
    // the 61440 already offered. Growing to the reported size alone would never succeed; how many
    // further attempts are made is left open.
    ASSERT_GE(dialogs.openRequests.size(), 2u);
    EXPECT_EQ(dialogs.openRequests.front().maxFile, 61440u);
    EXPECT_GE(dialogs.openRequests.back().maxFile, answer.size());
    const conversion::FileList& list = test.window->fileList();
    ASSERT_EQ(list.RowCount(), 3000);
    EXPECT_EQ(list.GetCell(0, 0), "C:\\A long folder name for many files\\Picture number 0000000000000000.png");
    EXPECT_EQ(list.GetCell(2999, 1), "picture number 0000000000002999.png");
    // The control must show as many items as the list behind it holds.
    EXPECT_EQ(SendMessageW(test.window->fileListView(), LVM_GETITEMCOUNT, 0, 0), 3000);
}

TEST(Win32Dialogs, FolderBrowserSettingsAndAnswers) {
    TemporaryFolder folder;
    ASSERT_TRUE(WriteFileAt(folder.File("A.JPG"), "x"));
    ASSERT_TRUE(WriteFileAt(folder.File("b.txt"), "x"));
    struct Case {
        const char* name;
        std::wstring answer;
        std::vector<std::string> names;
    };
    // The folder is really read from disk, so b.txt is there to be left out. Names found this way
    // keep their case, unlike those from the open dialog.
    const Case cases[] = {
        {"cancelled", L"", {}},
        {"a folder", Wide(folder.path()), {"A.JPG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dialogs dialogs;
        TestWindow test(dialogs.Make(L"", c.answer));
        ASSERT_TRUE(test.created);
        test.window->ToolbarClicked(2);
        ASSERT_EQ(dialogs.browseRequests.size(), 1u);
        const BROWSEINFOW& request = dialogs.browseRequests.front();
        EXPECT_EQ(Narrow(dialogs.prompts.front()), "请选择目录");
        EXPECT_EQ(request.hwndOwner, nullptr);
        EXPECT_EQ(request.pidlRoot, nullptr) << "the desktop";
        EXPECT_EQ(request.ulFlags, 0u) << "a plain tree: no edit box, no new-folder button, no files";
        EXPECT_EQ(Names(test.window->fileList()), c.names);
        // After a cancel there is no row 0 to read.
        if (!c.names.empty()) {
            EXPECT_EQ(test.window->fileList().GetCell(0, 0), folder.path() + "\\A.JPG");
        }
    }
}

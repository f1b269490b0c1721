// A run on a live window: it repaints and shows each row's result as it
// lands, discards the input given during the run (nothing of it happens
// afterwards), shows the progress in its title and, asked to close, closes
// once the rows in flight are finished. Each row's tooltip says where its
// file went or why not; Delete removes the selected row.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "app/window_settings.h"
#include "conversion/batch.h"
#include "window_support.h"

using namespace win32_testing;

namespace {

// A side x side 24-bit BMP of noise: slow to reduce and to compress.
std::string NoiseBmp(int side) {
    // BMP rows are padded to a multiple of four bytes; adding 3 and clearing the two low bits
    // rounds up. A side of 5 gives 15, then 18, then 16, while a side of 16 gives 48, which stays.
    const uint32_t rowBytes = (uint32_t(side) * 3 + 3) & ~3u;
    const uint32_t pixels = rowBytes * uint32_t(side);
    // The pixels follow 14 bytes of file header and 40 of info header. Fields not set below stay
    // zero, among them compression, where zero means uncompressed.
    std::string bytes(54 + pixels, '\0');
    auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char((value >> (8 * i)) & 0xFF);
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, uint32_t(bytes.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(side));
    put32(22, uint32_t(side));
    bytes[26] = 1;
    bytes[28] = 24;
    put32(34, pixels);
    // The seed comes from the side alone, so a given side always yields the same file. The top
    // byte is used because the low bits of such a generator repeat after a few steps.
    uint32_t state = uint32_t(side) * 2654435761u;
    for (size_t i = 54; i < bytes.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

// Rows alternating a big and a small picture.
void AddMixedRows(conversion::FileList& list, const TemporaryFolder& folder, int count) {
    // The sizes are 54 + 2100 * 700 = 1470054 bytes and 54 + 48 * 16 = 822. Even rows are big, so
    // a small row can be ready before the big one ahead of it, which puts the showing order to the
    // test.
    const std::string big = NoiseBmp(700), small = NoiseBmp(16);
    for (int row = 0; row < count; ++row) {
        const std::string name = (row % 2 ? "small-" : "big-") + std::to_string(row) + ".bmp";
        WriteFileAt(folder.File(name), row % 2 ? small : big);
        list.AppendRow(folder.File(name), name);
    }
}

std::vector<std::string> Results(const conversion::FileList& list) {
    std::vector<std::string> results;
    for (int row = 0; row < list.RowCount(); ++row) results.push_back(list.GetCell(row, 2));
    return results;
}

// An unsearchable folder gives an empty list, just as an empty one does. The order is the file
// system's, so sort before comparing.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(Wide(folder + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(Narrow(entry.cFileName));
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return names;
}

// Posted input, as the system queues it for the window's thread.
void PostClick(HWND control, POINT at) {
    const LPARAM where = MAKELPARAM(at.x, at.y);
    PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, where);
    PostMessageW(control, WM_LBUTTONUP, 0, where);
}

void PostKey(HWND control, WPARAM key) {
    PostMessageW(control, WM_KEYDOWN, key, 1);
    PostMessageW(control, WM_KEYUP, key, 0xC0000001);
}

// A drop of one file, as the shell posts it.
void PostDrop(HWND window, const std::string& path) {
    const std::wstring wide = Wide(path);
    // The two extra characters are nulls, one ending the path and one ending the list; GHND zeroes
    // the memory, so they need no writing. A path of 10 characters takes 24 bytes after the
    // header.
    const size_t bytes = sizeof(DROPFILES) + (wide.size() + 2) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GHND, bytes);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), wide.c_str(), wide.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    // The memory goes with the message and is not freed here; the handler of WM_DROPFILES releases
    // it with DragFinish.
    PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
}

// Counts paints through a pointer passed as reference data, so the counter must outlive the
// subclass. Every message is passed on, and the control still draws itself.
LRESULT CALLBACK CountPaints(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR count) {
    if (message == WM_PAINT) ++*reinterpret_cast<int*>(count);
    return DefSubclassProc(window, message, wParam, lParam);
}

void SelectRow(HWND list, int row) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
}

// Sends the notice a list view sends when it needs a tooltip, so no pointer has to hover. The
// handler must write into the buffer behind pszText, which is what gets read back.
std::string TooltipOf(win32::MainWindow& window, int row) {
    wchar_t text[1024] = {};
    NMLVGETINFOTIPW tip{};
    tip.hdr.hwndFrom = window.fileListView();
    tip.hdr.idFrom = win32::kFileListId;
    tip.hdr.code = LVN_GETINFOTIPW;
    tip.pszText = text;
    tip.cchTextMax = 1024;
    tip.iItem = row;
    SendMessageW(window.hwnd(), WM_NOTIFY, win32::kFileListId, reinterpret_cast<LPARAM>(&tip));
    return Narrow(text);
}

// Takes whatever quit the closed window posted, so that no later loop sees it.
void DrainQuit() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
}

}  // namespace

TEST(Win32Run, InputDuringARunIsDiscardedAndTheWindowLives) {
    TemporaryFolder sources, output;
    TestWindow test(nullptr, output.path(), 2);
    ASSERT_TRUE(test.created);
    win32::MainWindow& w = *test.window;
    conversion::FileList& list = w.fileList();
    const int rowCount = 16;
    AddMixedRows(list, sources, rowCount);
    SendMessageW(w.formatBox(), CB_SETCURSEL, 1, 0);  // GIF: the reduction makes big rows slow
    SelectRow(w.fileListView(), 0);
    Pump();
    ASSERT_EQ(list.SelectedRow(), 0);
    int paints = 0;
    SetWindowSubclass(w.fileListView(), CountPaints, 1, reinterpret_cast<DWORD_PTR>(&paints));

    const std::string title = window::kWindowTitle;
    // The 16 repeats rowCount by hand, so the two must change together. The title goes in as a
    // pattern, not as literal text.
    const std::regex progress("^[0-9]+/16 - " + title + "$");
    std::vector<int> wrongOrder, notInView;
    std::vector<std::string> wrongTitles;
    int paintsAtFirstRow = -1;
    bool busy = true;
    // Called during the run for each row shown. Mistakes are collected for the checks at the end,
    // and the unwanted input is posted at the first row only.
    w.onRowShown = [&](int row) {
        for (int other = 0; other < rowCount; ++other) {
            // Rows up to the one shown must have a result and later ones none. With row 3 shown,
            // an empty row 3 or a filled row 4 counts as wrong order, even if row 4 was converted
            // first.
            if (list.GetCell(other, 2).empty() != (other > row)) wrongOrder.push_back(row);
        }
        const std::string shown = Narrow(WindowText(w.hwnd()));
        if (!std::regex_match(shown, progress)) wrongTitles.push_back(shown);
        busy = busy && w.running();
        if (paintsAtFirstRow >= 0) return;
        paintsAtFirstRow = paints;
        // Start again (button and toolbar), empty the list, delete and move
        // by keys, choose another format, drop a file: none of it may happen.
        RECT item{};
        PostClick(w.startButton(), {10, 10});
        // TB_GETITEMRECT takes a position, so adding or removing a toolbar item before it shifts
        // this 8 and the 6 below.
        SendMessageW(w.toolBar(), TB_GETITEMRECT, 8, reinterpret_cast<LPARAM>(&item));
        PostClick(w.toolBar(), {(item.left + item.right) / 2, (item.top + item.bottom) / 2});
        SendMessageW(w.toolBar(), TB_GETITEMRECT, 6, reinterpret_cast<LPARAM>(&item));
        PostClick(w.toolBar(), {(item.left + item.right) / 2, (item.top + item.bottom) / 2});
        PostKey(w.fileListView(), VK_DELETE);
        PostKey(w.fileListView(), VK_DOWN);
        PostKey(w.formatBox(), VK_DOWN);
        PostDrop(w.hwnd(), sources.File("small-1.bmp"));
    };
    // The whole run takes place inside this call, so the next line already reads the paints it
    // caused, before the pumping below can add more.
    SendMessageW(w.startButton(), BM_CLICK, 0, 0);
    const int paintsAfterFirstRow = paints;
    for (int round = 0; round < 10; ++round) {
        Sleep(20);
        Pump();  // anything kept back would be handled by now
    }
    // The counter and the vectors used by the callback are destroyed before the window, which was
    // made earlier, so both hooks come off here.
    RemoveWindowSubclass(w.fileListView(), CountPaints, 1);
    w.onRowShown = nullptr;

    EXPECT_GE(paintsAtFirstRow, 0);
    EXPECT_GT(paintsAfterFirstRow, paintsAtFirstRow) << "the list was not painted during the run";
    EXPECT_TRUE(wrongOrder.empty());
    EXPECT_TRUE(wrongTitles.empty()) << wrongTitles.front();
    EXPECT_TRUE(busy);
    EXPECT_FALSE(w.running());
    EXPECT_EQ(Narrow(WindowText(w.hwnd())), title);
    EXPECT_EQ(list.RowCount(), rowCount);
    EXPECT_EQ(SendMessageW(w.fileListView(), LVM_GETITEMCOUNT, 0, 0), rowCount);
    EXPECT_EQ(list.SelectedRow(), 0);
    EXPECT_EQ(SendMessageW(w.formatBox(), CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(Results(list), std::vector<std::string>(rowCount, conversion::kResultSuccess));
    EXPECT_EQ(FilesIn(output.path()).size(), size_t(rowCount));
}

// Each way of closing gets its own window and folders. Afterwards the successful rows must form an
// unbroken block from row 0, the rest must be blank, and the output folder must hold just that
// block's files.
TEST(Win32Run, ClosingStopsTheRunAfterTheRowsInFlight) {
    enum Way { kCloseButton, kEscape, kAltF4 };
    for (Way way : {kCloseButton, kEscape, kAltF4}) {
        SCOPED_TRACE(way);
        TemporaryFolder sources, output;
        TestWindow test(nullptr, output.path(), 2);
        ASSERT_TRUE(test.created);
        win32::MainWindow& w = *test.window;
        conversion::FileList& list = w.fileList();
        const int rowCount = 24;
        AddMixedRows(list, sources, rowCount);
        SendMessageW(w.formatBox(), CB_SETCURSEL, 2, 0);  // PNG
        bool asked = false;
        bool openWhenAsked = false;
        w.onRowShown = [&](int) {
            if (asked) return;
            asked = true;
            if (way == kCloseButton) {
                // This request is sent, so the window handles it before the callback goes on and
                // must survive it. The two keys are posted and still wait in the queue when
                // openWhenAsked is read.
                SendMessageW(w.hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
            } else if (way == kEscape) {
                PostKey(w.fileListView(), VK_ESCAPE);
            } else {
                // Bit 29 says that Alt is held, and the 1 is the repeat count; the shift binds
                // tighter than the |.
                PostMessageW(w.fileListView(), WM_SYSKEYDOWN, VK_F4, LPARAM(1) << 29 | 1);
            }
            openWhenAsked = IsWindow(w.hwnd()) != FALSE;
        };
        const HWND window = w.hwnd();
        SendMessageW(w.startButton(), BM_CLICK, 0, 0);
        Pump();
        EXPECT_TRUE(asked);
        EXPECT_TRUE(openWhenAsked);
        EXPECT_FALSE(IsWindow(window));
        DrainQuit();

        // Closing destroys the window handle, not the MainWindow object that the test owns, so its
        // list can still be read.
        const std::vector<std::string> results = Results(list);
        int finished = 0;
        while (finished < rowCount && results[size_t(finished)] == conversion::kResultSuccess) ++finished;
        EXPECT_GE(finished, 1);
        EXPECT_LT(finished, rowCount);
        for (int row = finished; row < rowCount; ++row) EXPECT_EQ(results[size_t(row)], "") << row;
        std::vector<std::string> expected;
        for (int row = 0; row < finished; ++row) {
            const std::string name = list.GetCell(row, 1);
            expected.push_back(name.substr(0, name.find('.')) + ".png");
        }
        std::vector<std::string> files = FilesIn(output.path());
        // As text, big-10.png sorts before big-2.png, so both sides need the same sort rather than
        // row order.
        std::sort(files.begin(), files.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files, expected);
    }
}

TEST(Win32Run, RowTooltipsSayWhereOrWhy) {
    TemporaryFolder sources, output;
    ASSERT_TRUE(WriteFileAt(sources.File("good.bmp"), NoiseBmp(4)));
    // The 17 bytes are the 8 of the PNG signature, 8 of text and the literal's closing null.
    // Damaged and missing files share a result and differ only in the reason.
    ASSERT_TRUE(WriteFileAt(sources.File("damaged.png"), std::string("\x89PNG\r\n\x1a\n garbage", 17)));
    const std::string missingFolder = output.File("gone");
    struct Case {
        const char* file;
        std::string outputFolder;
        std::string result;
        std::string tooltip;
    };
    // The format box is left untouched, and the expected file is a JPG. In the last case the
    // source is good but its output folder was not created, so writing fails.
    const Case cases[] = {
        {"good.bmp", output.path(), conversion::kResultSuccess, output.File("good.jpg")},
        {"missing.png", output.path(), conversion::kResultUnknownFormat, conversion::kReasonMissing},
        {"damaged.png", output.path(), conversion::kResultUnknownFormat, conversion::kReasonDamaged},
        {"good.bmp", missingFolder, conversion::kResultFailure, std::string(conversion::kReasonCannotWrite) + missingFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TestWindow test(nullptr, c.outputFolder);
        ASSERT_TRUE(test.created);
        test.window->fileList().AppendRow(sources.File(c.file), c.file);
        EXPECT_EQ(TooltipOf(*test.window, 0), sources.File(c.file));  // before the run: the source
        SendMessageW(test.window->startButton(), BM_CLICK, 0, 0);
        EXPECT_EQ(Results(test.window->fileList()), std::vector<std::string>({c.result}));
        EXPECT_EQ(TooltipOf(*test.window, 0), c.tooltip);
    }
}

TEST(Win32Run, DeleteKeyRemovesTheSelectedRow) {
    // A selected value of -1 means that no row is selected; Delete must then leave the list alone
    // and show one message.
    struct Case {
        int selected;
        std::vector<std::string> namesAfter;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {1, {"0.bmp", "2.bmp"}, {}},
        {-1, {"0.bmp", "1.bmp", "2.bmp"}, {"请选择需要删除的文件名！"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected);
        TestWindow test;
        ASSERT_TRUE(test.created);
        FillRows(test.window->fileList(), 3);
        if (c.selected >= 0) SelectRow(test.window->fileListView(), c.selected);
        SetFocus(test.window->fileListView());
        PostKey(test.window->fileListView(), VK_DELETE);
        Pump();
        EXPECT_EQ(Names(test.window->fileList()), c.namesAfter);
        EXPECT_EQ(test.messages, c.messages);
    }
}

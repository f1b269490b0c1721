// What the user's actions reach: toolbar positions, the Start button, the
// list's double-click, the link, and Esc and Enter through the real loop.
#include <gtest/gtest.h>

#include <functional>

#include "app/window_settings.h"
#include "conversion/batch.h"
#include "window_support.h"

using namespace win32_testing;

namespace {

// A click as the mouse gives it: press and release over the item's middle.
void ClickToolbarItem(HWND bar, int position) {
    // TB_GETITEMRECT takes the position on the bar, not a command's number, and counts separators,
    // so a separator can be clicked too. The rectangle is in the bar's own coordinates, which the
    // mouse messages also use.
    RECT item{};
    SendMessageW(bar, TB_GETITEMRECT, position, reinterpret_cast<LPARAM>(&item));
    const LPARAM middle = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
    SendMessageW(bar, WM_MOUSEMOVE, 0, middle);
    SendMessageW(bar, WM_LBUTTONDOWN, MK_LBUTTON, middle);
    SendMessageW(bar, WM_LBUTTONUP, 0, middle);
    // The messages above are handled before SendMessage returns; this lets whatever they posted
    // run as well.
    Pump();
}

// Only the height is the row's middle: a row from 24 to 40 gives y = 32, while x is fixed at 60.
// The result is in the list's coordinates.
POINT RowMiddle(HWND list, int row) {
    RECT item{};
    // The message reads `left` as the part of the row that is wanted, before it overwrites the
    // rectangle.
    item.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&item));
    return {60, (item.top + item.bottom) / 2};
}

void SelectRow(HWND list, int row) {
    LVITEMW state{};
    // The mask names the bits that the message may change; without it the state below would be
    // ignored.
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
}

// Sets or clears the modifier keys the loop asks GetKeyState about.
void HoldKeys(std::initializer_list<int> keys) {
    // This is the calling thread's own key table, so the loop must run on the same thread to see
    // it. The bit 0x80 marks a key as down. HoldKeys({VK_SHIFT}) leaves Shift down and Ctrl and
    // Alt up; an empty list releases all of them.
    BYTE state[256] = {};
    GetKeyboardState(state);
    for (int key : {VK_SHIFT, VK_CONTROL, VK_MENU, VK_LSHIFT, VK_LCONTROL, VK_LMENU}) state[key] = 0;
    for (int key : keys) state[key] = 0x80;
    SetKeyboardState(state);
}

// Posts the key to `target` and runs the program's message loop until the
// window closes or, when it stays, until the quit that follows the key.
bool KeyClosesWindow(TestWindow& test, HWND target, UINT message, WPARAM key, std::initializer_list<int> held) {
    SetFocus(target);
    HoldKeys(held);
    // Posted, not sent, so that the key passes through the program's loop, which is where Esc and
    // Enter are decided. The 1 is the repeat count.
    PostMessageW(target, message, key, 1);
    // Enter also produces a character, so a control that reacts to WM_CHAR instead of the key is
    // covered too.
    if (message == WM_KEYDOWN && key == VK_RETURN) PostMessageW(target, WM_CHAR, VK_RETURN, 1);
    // The release must be of the same kind as the press, since keys with Alt held arrive as system
    // keys. The two top bits say that the key was down and is now going up.
    PostMessageW(target, message == WM_SYSKEYDOWN ? WM_SYSKEYUP : WM_KEYUP, key, 0xC0000001);
    // Quit is taken only once the queue holds nothing else.
    PostQuitMessage(7);
    // Read before the loop, because the window may be destroyed inside it and IsWindow needs the
    // old handle.
    const HWND window = test.window->hwnd();
    win32::RunMessageLoop(window);
    // The key table outlasts this call, so keys left down would change the cases that follow.
    HoldKeys({});
    const bool closed = !IsWindow(window);
    if (closed) {
        // The window's own quit came first; take the test's one too.
        MSG message;
        // Empties the whole queue, so that no quit carries over into the next window's loop.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    return closed;
}

}  // namespace

TEST(Win32Commands, EachToolbarPositionReachesItsCommand) {
    struct Case {
        int position;
        int rowsBefore;
        int pickRequests;
        int browseRequests;
        std::vector<std::string> messages;
        int rowsAfter;
    };
    // Commands sit at the even positions and separators at the odd ones, which must change
    // nothing. At 4, FillRows has selected no row, so both rows stay and the message appears. At
    // 2, no folder has been set as an answer, which counts as a cancelled browser.
    const Case cases[] = {
        {0, 0, 1, 0, {}, 1},                               // AddFiles: the dialog's file gets a row
        {1, 2, 0, 0, {}, 2},                               // separator
        {2, 0, 0, 1, {}, 0},                               // AddFolder: cancelled browser
        {3, 2, 0, 0, {}, 2},                               // separator
        {4, 2, 0, 0, {"请选择需要删除的文件名！"}, 2},     // DeleteSelectedFile, nothing selected
        {5, 2, 0, 0, {}, 2},                               // separator
        {6, 2, 0, 0, {}, 0},                               // DeleteAllFiles
        {7, 2, 0, 0, {}, 2},                               // separator
        {8, 0, 0, 0, {conversion::kMessageEmptyList}, 0},  // StartConversion on an empty list
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        TestWindow test;
        ASSERT_TRUE(test.created);
        // Set in every case, not just for position 0: a wrong command that opened the picker would
        // show both as a request and as an added row.
        test.dialogLog.pickAnswer = {"C:\\Pics\\Photo.JPG"};
        FillRows(test.window->fileList(), c.rowsBefore);
        ClickToolbarItem(test.window->toolBar(), c.position);
        EXPECT_EQ(static_cast<int>(test.dialogLog.pickRequests.size()), c.pickRequests);
        EXPECT_EQ(static_cast<int>(test.dialogLog.browseRequests.size()), c.browseRequests);
        EXPECT_EQ(test.messages, c.messages);
        EXPECT_EQ(test.window->fileList().RowCount(), c.rowsAfter);
        // The control keeps its own row count, so a list that changed without telling its view is
        // caught here.
        EXPECT_EQ(SendMessageW(test.window->fileListView(), LVM_GETITEMCOUNT, 0, 0), c.rowsAfter) << "the view";
    }
}

TEST(Win32Commands, StartButtonDoesWhatToolbarPosition8Does) {
    struct Outcome {
        std::vector<std::string> messages;
        std::vector<std::string> results;
    };
    // Functions of the window and not handles, because each press gets a window of its own;
    // otherwise the second press would start from what the first one left.
    const std::function<void(win32::MainWindow&)> presses[] = {
        [](win32::MainWindow& w) { SendMessageW(w.startButton(), BM_CLICK, 0, 0); },
        [](win32::MainWindow& w) { ClickToolbarItem(w.toolBar(), window::kToolbarStart); },
    };
    // With no rows only the message can be compared, with two rows the results as well.
    for (int rows : {0, 2}) {
        SCOPED_TRACE(rows);
        Outcome outcomes[2];
        for (int press = 0; press < 2; ++press) {
            TestWindow test;
            ASSERT_TRUE(test.created);
            for (int row = 0; row < rows; ++row) {
                test.window->fileList().AppendRow("C:\\no such folder\\" + std::to_string(row) + ".bmp",
                                                  std::to_string(row) + ".bmp");
            }
            presses[press](*test.window);
            outcomes[press].messages = test.messages;
            for (const conversion::FileRow& row : test.window->fileList().rows()) {
                outcomes[press].results.push_back(row.result);
            }
        }
        // Equality alone would also hold if neither press did anything, so the checks below tie
        // the first outcome to a known value, and through it the second.
        EXPECT_EQ(outcomes[0].messages, outcomes[1].messages);
        EXPECT_EQ(outcomes[0].results, outcomes[1].results);
        // The run really ran: a missing file reads as of unknown format.
        if (rows == 0) {
            EXPECT_EQ(outcomes[0].messages, std::vector<std::string>{conversion::kMessageEmptyList});
        } else {
            EXPECT_EQ(outcomes[0].results, std::vector<std::string>(2, conversion::kResultUnknownFormat));
        }
    }
}

TEST(Win32Commands, ChosenFormatReachesTheRun) {
    TemporaryFolder folder;
    // The pictures' folder is the output folder too, so dot.ico is looked for beside dot.bmp.
    TestWindow test(nullptr, folder.path());
    ASSERT_TRUE(test.created);
    // A 1 × 1 24-bit BMP.
    const std::string bmp("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0\0\0\0\0\x04\0\0\0"
                          "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xff\x00\x00\x00",
                          58);
    // The 58 bytes are 14 + 40 of headers and one row, whose 3 bytes of colour are padded to 4.
    // The length is given with the literal because the text holds zeros and would otherwise end at
    // the first one.
    ASSERT_TRUE(WriteFileAt(folder.File("dot.bmp"), bmp));
    test.window->fileList().AppendRow(folder.File("dot.bmp"), "dot.bmp");
    // CB_SETCURSEL does not notify the parent as a user's choice would, so the run gets the format
    // only if it is read from the box itself.
    SendMessageW(test.window->formatBox(), CB_SETCURSEL, 4, 0);
    SendMessageW(test.window->startButton(), BM_CLICK, 0, 0);
    EXPECT_EQ(test.window->fileList().GetCell(0, 2), conversion::kResultSuccess);
    EXPECT_TRUE(ExistsAt(folder.File("dot.ico")));
    wchar_t shown[32] = {};
    LVITEMW item{};
    item.iSubItem = 2;
    item.pszText = shown;
    item.cchTextMax = 32;
    // Asks the control for the text of row 0 in the result column, so this checks what is on
    // display and not just what the list holds.
    SendMessageW(test.window->fileListView(), LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(Narrow(shown), conversion::kResultSuccess) << "the view shows the result";
}

TEST(Win32Commands, ListSelectionIsTheWorkListsSelection) {
    TestWindow test;
    ASSERT_TRUE(test.created);
    FillRows(test.window->fileList(), 3);
    // Selects in the control only; the work list has to learn of it from the control's
    // notification.
    SelectRow(test.window->fileListView(), 2);
    EXPECT_EQ(test.window->fileList().SelectedRow(), 2);
    ClickToolbarItem(test.window->toolBar(), window::kToolbarDeleteSelected);
    EXPECT_EQ(Names(test.window->fileList()), (std::vector<std::string>{"0.bmp", "1.bmp"}));
    // The selection goes with the deleted row and does not pass to a neighbour, and the control
    // must agree with the list on that.
    EXPECT_EQ(test.window->fileList().SelectedRow(), -1);
    EXPECT_EQ(SendMessageW(test.window->fileListView(), LVM_GETSELECTEDCOUNT, 0, 0), 0);
}

TEST(Win32Commands, DoubleClickDeletesOnRowsNotOnHeader) {
    struct Case {
        const char* where;
        bool onHeader;
        std::vector<std::string> namesAfter;
    };
    const Case cases[] = {
        {"row 1", false, {"0.bmp", "2.bmp"}},
        {"header", true, {"0.bmp", "1.bmp", "2.bmp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        TestWindow test;
        ASSERT_TRUE(test.created);
        const HWND list = test.window->fileListView();
        FillRows(test.window->fileList(), 3);
        // A real double-click selects the row with its first press; here only the second press is
        // sent, so the selection is made by hand. In the header case it also gives a wrongly
        // accepted double-click a row to delete.
        SelectRow(list, 1);
        if (c.onHeader) {
            // The header is a child window of the list with its own coordinates, so the click goes
            // to it directly.
            const HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
            RECT name{};
            SendMessageW(header, HDM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&name));
            const LPARAM middle = MAKELPARAM((name.left + name.right) / 2, (name.top + name.bottom) / 2);
            SendMessageW(header, WM_LBUTTONDBLCLK, MK_LBUTTON, middle);
            SendMessageW(header, WM_LBUTTONUP, 0, middle);
        } else {
            const POINT middle = RowMiddle(list, 1);
            SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(middle.x, middle.y));
            SendMessageW(list, WM_LBUTTONUP, 0, MAKELPARAM(middle.x, middle.y));
        }
        Pump();
        EXPECT_EQ(Names(test.window->fileList()), c.namesAfter);
        // The row goes without the message that nothing is selected, and the header brings up no
        // message either.
        EXPECT_TRUE(test.messages.empty());
    }
}

TEST(Win32Commands, PressOnTheLinkOpensItsAddress) {
    TestWindow test;
    ASSERT_TRUE(test.created);
    // Press and release fall on the same point, as in a click without movement. The comparison
    // below wants exactly one address, so opening on both the press and the release would fail.
    SendMessageW(test.window->link(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(70, 12));
    SendMessageW(test.window->link(), WM_LBUTTONUP, 0, MAKELPARAM(70, 12));
    EXPECT_EQ(test.openedLinks, (std::vector<std::string>{window::kLink.address}));
}

TEST(Win32Commands, EscapeThroughTheLoopClosesWithoutModifiers) {
    struct Case {
        const char* name;
        std::function<HWND(const win32::MainWindow&)> target;
        UINT message;
        std::initializer_list<int> held;
        bool closes;
    };
    // Alt turns the press into WM_SYSKEYDOWN, so that case also sends a different message. Where
    // the window stays, the loop ends by the test's own quit and KeyClosesWindow returns false.
    const Case cases[] = {
        {"Esc on the list", [](const win32::MainWindow& w) { return w.fileListView(); }, WM_KEYDOWN, {}, true},
        {"Esc on the format box", [](const win32::MainWindow& w) { return w.formatBox(); }, WM_KEYDOWN, {}, true},
        {"Esc on the Start button", [](const win32::MainWindow& w) { return w.startButton(); }, WM_KEYDOWN, {}, true},
        {"Esc on the window", [](const win32::MainWindow& w) { return w.hwnd(); }, WM_KEYDOWN, {}, true},
        {"Shift+Esc", [](const win32::MainWindow& w) { return w.fileListView(); }, WM_KEYDOWN, {VK_SHIFT}, false},
        {"Ctrl+Esc", [](const win32::MainWindow& w) { return w.fileListView(); }, WM_KEYDOWN, {VK_CONTROL}, false},
        {"Alt+Esc", [](const win32::MainWindow& w) { return w.fileListView(); }, WM_SYSKEYDOWN, {VK_MENU}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestWindow test;
        ASSERT_TRUE(test.created);
        // The target is looked up in this case's own window, since each case creates a new one.
        EXPECT_EQ(KeyClosesWindow(test, c.target(*test.window), c.message, VK_ESCAPE, c.held), c.closes);
    }
}

TEST(Win32Commands, EnterPressesNothingAnywhere) {
    // The Start button is the likeliest to react, because Enter presses the focused button in an
    // ordinary Windows dialog. The other targets show that Enter isn't passed on to Start from
    // elsewhere.
    const std::function<HWND(const win32::MainWindow&)> targets[] = {
        [](const win32::MainWindow& w) { return w.startButton(); },
        [](const win32::MainWindow& w) { return w.formatBox(); },
        [](const win32::MainWindow& w) { return w.fileListView(); },
        [](const win32::MainWindow& w) { return w.hwnd(); },
    };
    for (const auto& target : targets) {
        TestWindow test;
        ASSERT_TRUE(test.created);
        const HWND control = target(*test.window);
        SCOPED_TRACE(Narrow(ClassName(control)));
        // An empty list: a run that started would say so.
        EXPECT_FALSE(KeyClosesWindow(test, control, WM_KEYDOWN, VK_RETURN, {}));
        EXPECT_TRUE(test.messages.empty());
        EXPECT_TRUE(test.dialogLog.pickRequests.empty());
    }
}

TEST(Win32Commands, TabMovesFromStartToFormatBoxToList) {
    TestWindow test;
    ASSERT_TRUE(test.created);
    const win32::MainWindow& w = *test.window;
    EXPECT_EQ(GetFocus(), w.fileListView()) << "first focus";
    // Start appears again at the end so that the step from the list back to the first control is
    // checked too: four entries make three steps.
    const HWND order[] = {w.startButton(), w.formatBox(), w.fileListView(), w.startButton()};
    for (size_t step = 0; step + 1 < std::size(order); ++step) {
        SetFocus(order[step]);
        // The message is handed straight to IsDialogMessageW, which moves the focus itself, so no
        // loop has to run.
        MSG tab{order[step], WM_KEYDOWN, VK_TAB, 1, 0, {}};
        IsDialogMessageW(w.hwnd(), &tab);
        EXPECT_EQ(GetFocus(), order[step + 1]) << step;
    }
}

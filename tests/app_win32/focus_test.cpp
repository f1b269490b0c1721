// The keyboard focus and the window's input around the real dialogs: a
// message box, the open dialog and the folder browser are opened by a click
// on the toolbar and closed by a key, as the user does, from a second thread;
// then Down, pressed as the keyboard gives it, must reach the control that
// had the focus before. While the folder browser (which has no owner) is
// open, clicks on the window must do nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/win32/com_apartment.h"
#include "ui/toolbar_commands.h"
#include "ui/win32/win32_file_dialogs.h"
#include "window_support.h"

using namespace win32_testing;

namespace {

// The window with the system's own dialogs and message boxes.
std::unique_ptr<win32::MainWindow> RealWindow(const std::string& outputDirectory) {
    win32::WindowServices services;
    services.dialogs = std::make_unique<ui::Win32FileDialogs>();
    services.outputDirectory = outputDirectory;
    auto window = std::make_unique<win32::MainWindow>(std::move(services));
    if (!window->Create(GetModuleHandleW(nullptr))) return nullptr;
    window->Show(SW_SHOWNORMAL);
    Pump();
    return window;
}

// The shown top-level windows of `window`'s thread besides it: the
// dialogs and boxes its commands open.
struct DialogSearch {
    HWND window;
    std::vector<HWND> found;
};

// Named, since the callback is stdcall on 32-bit Windows (a lambda is not).
BOOL CALLBACK CollectDialog(HWND candidate, LPARAM context) {
    auto& search = *reinterpret_cast<DialogSearch*>(context);
    if (candidate != search.window && IsWindowVisible(candidate)) search.found.push_back(candidate);
    return TRUE;
}

std::vector<HWND> DialogsOf(HWND window) {
    DialogSearch search{window, {}};
    EnumThreadWindows(GetWindowThreadProcessId(window, nullptr), CollectDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// On a thread of its own: waits for the window's dialog, does `whileOpen`,
// then presses `closingKey` until no dialog is left. Every wait is bounded;
// a dialog the key did not close is closed with WM_CLOSE so that the test
// ends, and `closedByKey` says so.
class DialogCloser {
public:
    DialogCloser(HWND window, WORD closingKey, std::function<void(HWND)> whileOpen = {})
        : thread_([this, window, closingKey, whileOpen] { Run(window, closingKey, whileOpen); }) {}
    ~DialogCloser() { Join(); }
    DialogCloser(const DialogCloser&) = delete;
    DialogCloser& operator=(const DialogCloser&) = delete;

    void Join() {
        if (thread_.joinable()) thread_.join();
    }

    std::wstring dialogTitle;
    size_t mostDialogs = 0;
    bool closedByKey = false;

private:
    void Run(HWND window, WORD closingKey, const std::function<void(HWND)>& whileOpen) {
        std::vector<HWND> dialogs;
        for (int tries = 0; tries < 200 && dialogs.empty(); ++tries) {
            Sleep(50);
            dialogs = DialogsOf(window);
        }
        if (dialogs.empty()) return;
        // Shown and ready for keys once it is the foreground window.
        for (int tries = 0; tries < 100 && GetForegroundWindow() != dialogs.front(); ++tries) Sleep(50);
        dialogTitle = WindowText(dialogs.front());
        if (whileOpen) whileOpen(dialogs.front());
        for (int presses = 0; presses < 20; ++presses) {
            dialogs = DialogsOf(window);
            mostDialogs = std::max(mostDialogs, dialogs.size());
            if (dialogs.empty()) {
                closedByKey = true;
                return;
            }
            PressKey(closingKey);
            Sleep(100);
        }
        for (HWND dialog : DialogsOf(window)) PostMessageW(dialog, WM_CLOSE, 0, 0);
    }

    std::thread thread_;
};

int ListSelection(HWND list) {
    return static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void FocusRow(HWND list, int row, bool selected) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_FOCUSED | (selected ? LVIS_SELECTED : 0);
    SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
}

}  // namespace

TEST(Win32Focus, FocusComesBackToItsControlAfterEveryDialog) {
    const win32::ComApartment apartment;
    struct Case {
        const char* name;
        int position;          // the toolbar item clicked
        WORD closingKey;       // what closes the dialog
        bool formatBoxFocus;   // else the list, row 0 focused
        bool rowSelected;      // row 0 selected before
        const char* expectedTitle;
    };
    const Case cases[] = {
        {"message box (nothing chosen to delete), OK by Enter", ui::kToolbarDeleteSelected, VK_RETURN, false, false,
         "信息："},
        {"message box, the format box focused", ui::kToolbarDeleteSelected, VK_ESCAPE, true, false, "信息："},
        {"open dialog, cancelled", ui::kToolbarAddFiles, VK_ESCAPE, false, true, "打开单个或多个文件"},
        {"folder browser, cancelled", ui::kToolbarAddFolder, VK_ESCAPE, false, true, nullptr},
        {"folder browser, answered", ui::kToolbarAddFolder, VK_RETURN, false, true, nullptr},
    };
    TemporaryFolder output;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto window = RealWindow(output.path());
        ASSERT_NE(window, nullptr);
        const HWND list = window->fileListView();
        FillRows(window->fileList(), 3);
        ASSERT_TRUE(BringToFront(window->hwnd()));
        const HWND focused = c.formatBoxFocus ? window->formatBox() : list;
        SetFocus(focused);
        FocusRow(list, 0, c.rowSelected);
        Pump();
        {
            DialogCloser closer(window->hwnd(), c.closingKey);
            ClickAt(ToolbarItemMiddle(window->toolBar(), c.position));
            closer.Join();
            EXPECT_TRUE(closer.closedByKey) << "the dialog took its key";
            if (c.expectedTitle) {
                EXPECT_EQ(Narrow(closer.dialogTitle), c.expectedTitle);
            } else {
                EXPECT_FALSE(closer.dialogTitle.empty()) << "a dialog was shown";
            }
        }
        Pump();
        EXPECT_EQ(GetForegroundWindow(), window->hwnd());
        EXPECT_EQ(GetFocus(), focused) << Narrow(ClassName(GetFocus()));
        PressKey(VK_DOWN);
        if (c.formatBoxFocus) {
            EXPECT_EQ(SendMessageW(window->formatBox(), CB_GETCURSEL, 0, 0), 1) << "Down chose the next format";
            EXPECT_EQ(ListSelection(list), -1);
        } else {
            EXPECT_EQ(ListSelection(list), 1) << "Down moved to the next row";
        }
    }
}

TEST(Win32Focus, WindowTakesNoInputWhileTheFolderBrowserIsOpen) {
    const win32::ComApartment apartment;
    TemporaryFolder output;
    const auto window = RealWindow(output.path());
    ASSERT_NE(window, nullptr);
    window->fileList().AppendRow("C:\\no such folder\\0.bmp", "0.bmp");
    ASSERT_TRUE(BringToFront(window->hwnd()));
    std::atomic<bool> enabledWhileOpen{true};
    const HWND main = window->hwnd();
    const HWND bar = window->toolBar();
    const HWND start = window->startButton();
    {
        // Each click would start a command inside the browser's: a run of
        // the list, a second browser.
        DialogCloser closer(main, VK_ESCAPE, [&](HWND) {
            enabledWhileOpen = IsWindowEnabled(main) != FALSE;
            ClickAt(ScreenMiddle(start));
            ClickAt(ToolbarItemMiddle(bar, ui::kToolbarAddFolder));
            ClickAt(ToolbarItemMiddle(bar, ui::kToolbarStart));
        });
        ClickAt(ToolbarItemMiddle(bar, ui::kToolbarAddFolder));
        closer.Join();
        EXPECT_TRUE(closer.closedByKey);
        EXPECT_EQ(closer.mostDialogs, 1u) << "no second browser";
    }
    Pump();
    EXPECT_FALSE(enabledWhileOpen);
    EXPECT_EQ(window->fileList().GetCell(0, 2), "") << "no run";
    EXPECT_TRUE(IsWindowEnabled(main)) << "enabled again";
    EXPECT_EQ(GetFocus(), window->fileListView());
}

// The program's only window on Win32: the toolbar, the file list, the format
// box, the Start button, the caption, the separator line and the link, each a
// common control, wired to the shared commands of conversion/ and ui/.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <functional>
#include <memory>
#include <string>

#include "conversion/batch.h"
#include "conversion/file_list.h"
#include "ui/add_files.h"
#include "ui/window_run.h"

struct ITaskbarList3;

namespace win32 {

inline constexpr int kOuterWidth = 336;
inline constexpr int kOuterHeight = 385;

inline constexpr wchar_t kWindowClassName[] = L"imgbatch.MainWindow";

// The window's styles: a fixed single frame with a title bar, the close
// button and the system menu, nothing to resize, minimise or maximise.
inline constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;

// Control identifiers. None is IDOK or IDCANCEL, which the dialog manager
// sends for Enter and Esc.
enum ControlId {
    kStartButtonId = 1001,
    kFormatBoxId,
    kFormatCaptionId,
    kFileListId,
    kSeparatorLineId,
    kToolBarId,
    kLinkId,
    // A toolbar item's command is this plus its position.
    kToolbarCommandBase = 2000,
};

// Where the window meets the rest of the program; each left empty takes the real one.
struct WindowServices {
    std::unique_ptr<ui::FileDialogs> dialogs;                 // the open-file dialog and the folder browser
    std::unique_ptr<conversion::MessageBoxService> messages;  // the "信息：" boxes
    std::function<void(const std::string&)> openLink;          // the link's opener
    std::string outputDirectory;                              // the program's directory
    unsigned runWorkers = 0;                                  // rows in flight during a run; 0: one per core
};

// Posted by the run's thread after each finished row and at its end.
inline constexpr UINT kRunProgressMessage = WM_APP + 1;

// Left and top of a window of `outer` size centred on a screen of `screen` size.
inline int CentredOrigin(int screen, int outer) {
    return (screen - outer) / 2;
}

class MainWindow : public conversion::ConversionWindow, private conversion::FileListObserver {
public:
    explicit MainWindow(WindowServices services = {});
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Registers the class and creates the window with its controls, hidden;
    // false when any of them cannot be made.
    bool Create(HINSTANCE instance);
    // Shows the window and gives the file list the focus.
    void Show(int showCommand);

    conversion::FileList& fileList() { return fileList_; }

    int FormatSelection() override;
    std::string OutputDirectory() override;
    void ShowMessage(const std::string& text) override;

    void ToolbarClicked(int position);
    void StartClicked();
    // True while a run converts the rows.
    bool running() const { return run_ != nullptr; }
    // Told on the window's thread of every finished row during a run, after
    // it is shown (tests).
    std::function<void(int)> onRowShown;

    HWND hwnd() const { return window_; }
    HWND startButton() const { return startButton_; }
    HWND formatBox() const { return formatBox_; }
    HWND formatCaption() const { return formatCaption_; }
    HWND fileListView() const { return fileListView_; }
    HWND separatorLine() const { return separatorLine_; }
    HWND toolBar() const { return toolBar_; }
    HWND link() const { return link_; }

private:
    struct Resources;

    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Notify(const NMHDR& header);
    void RunToolbarCommand(int position);
    bool CreateControls(HINSTANCE instance);
    void CreateToolBar(HINSTANCE instance);
    void CreateFileList(HINSTANCE instance);
    void DrawSeparatorLine(const DRAWITEMSTRUCT& item);
    // Files and folders dropped onto the window or the list (WM_DROPFILES).
    void DropFiles(HDROP drop);
    // The run's loop: paint and system messages are handled, input is
    // discarded, until the run is over.
    void RunMessagesDuringRun();
    // True for a message of user input that the run discards (Esc and Alt+F4
    // close the window instead, which stops the run).
    bool DiscardDuringRun(const MSG& message);
    void TakeFinishedRows();
    void ShowProgress(int finished, int total);

    void RowAppended(int row) override;
    void CellChanged(int row, int column) override;
    void RowDeleted(int row) override;
    void AllRowsDeleted() override;
    // The list view's selection made the work list's again.
    void ShowListSelection();
    // The control that has the focus, kept while the window is inactive or
    // disabled, and given the focus again when the window gets it back.
    void RememberFocus();
    void RestoreFocus();

    conversion::FileList fileList_;
    WindowServices services_;
    std::unique_ptr<Resources> resources_;
    bool showingSelection_ = false;
    bool quitWhenDestroyed_ = true;
    bool commandRunning_ = false;  // a command, and with it any dialog or box it shows
    HWND focusedControl_ = nullptr;
    std::unique_ptr<ui::WindowRun> run_;
    bool runLoopDone_ = false;
    bool closeAfterRun_ = false;
    ITaskbarList3* taskbar_ = nullptr;  // the taskbar button's progress, where the system has it

    HWND window_ = nullptr;
    HWND startButton_ = nullptr;
    HWND formatBox_ = nullptr;
    HWND formatCaption_ = nullptr;
    HWND fileListView_ = nullptr;
    HWND separatorLine_ = nullptr;
    HWND toolBar_ = nullptr;
    HWND link_ = nullptr;
};

// True for a key-down of Esc, without Ctrl, Shift or Alt, bound for `window`
// or one of its controls: the message loop closes the window on it before
// the focused control sees the key.
bool IsClosingEscape(const MSG& message, HWND window);

// Takes the thread's messages until WM_QUIT and gives its exit code. Esc is
// seen first (IsClosingEscape); Tab moves between the controls; Enter is
// handed to the focused control only, so no button is pressed by it.
int RunMessageLoop(HWND window);

}  // namespace win32

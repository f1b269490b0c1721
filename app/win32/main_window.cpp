#include "app/win32/main_window.h"

#include <shobjidl.h>

#include <iterator>
#include <type_traits>
#include <vector>

#include "app/win32/messages.h"
#include "app/win32/resource.h"
#include "platform/wide_text.h"
#include "app/window_settings.h"
#include "platform/filesystem.h"
#include "platform/shell.h"
#include "ui/toolbar_commands.h"
#include "ui/win32/win32_file_dialogs.h"

namespace win32 {

namespace {

constexpr int kToolbarImageSize = 32;
constexpr int kToolbarImageCount = 5;
constexpr int kToolbarIndent = 5;
constexpr int kProgramIconSize = 64;
constexpr int kFormatBoxCreatedHeight = 160;
constexpr int kColumnWidths[conversion::FileList::kColumnCount] = {0, 200, 85};
constexpr const char* kColumnHeaders[conversion::FileList::kColumnCount] = {"文件路径", "文件名", "处理结果"};

const COLORREF kLinkColour = RGB(window::kLinkRed, window::kLinkGreen, window::kLinkBlue);
const COLORREF kGrooveShadow = RGB(128, 128, 128);
const COLORREF kGrooveLight = RGB(255, 255, 255);

// Owners of the GDI objects, the icon and the image list the window makes.
struct FontDeleter {
    void operator()(HFONT font) const { DeleteObject(font); }
};
struct BitmapDeleter {
    void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
struct IconDeleter {
    void operator()(HICON icon) const { DestroyIcon(icon); }
};
struct ImageListDeleter {
    void operator()(HIMAGELIST list) const { ImageList_Destroy(list); }
};
using Font = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;
using Bitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;
using Icon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;
using ImageList = std::unique_ptr<std::remove_pointer_t<HIMAGELIST>, ImageListDeleter>;

class WindowClass {
public:
    WindowClass() = default;
    ~WindowClass() {
        if (atom_) UnregisterClassW(kWindowClassName, instance_);
    }
    WindowClass(const WindowClass&) = delete;
    WindowClass& operator=(const WindowClass&) = delete;

    bool Register(const WNDCLASSEXW& description) {
        instance_ = description.hInstance;
        atom_ = RegisterClassExW(&description);
        return atom_ != 0;
    }

private:
    ATOM atom_ = 0;
    HINSTANCE instance_ = nullptr;
};

// The link's font: the default GUI font's face, 21 pixels of character
// height, regular weight, no underline.
HFONT CreateLinkFont() {
    LOGFONTW face{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof face, &face);
    LOGFONTW link{};
    link.lfHeight = -window::kLinkCharacterHeight;  // negative: character height, not cell height
    link.lfWeight = FW_NORMAL;
    link.lfUnderline = FALSE;
    link.lfCharSet = face.lfCharSet;
    link.lfQuality = face.lfQuality;
    lstrcpynW(link.lfFaceName, face.lfFaceName, LF_FACESIZE);
    return CreateFontIndirectW(&link);
}

// The taskbar list object and its interface, named here: the interface is
// asked for at run time, so a system without it (before Windows 7) runs
// without the button's progress.
const CLSID kTaskbarListClass = {0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
const IID kTaskbarList3Interface = {0xEA1AFB91, 0x9E28, 0x4B86, {0x90, 0xE9, 0x9E, 0x9F, 0x8A, 0x5E, 0xEF, 0xAF}};

// The pointing hand over the link; during a run the busy cursor, as over
// the whole window.
LRESULT CALLBACK LinkProcedure(HWND link, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR owner) {
    if (message == WM_SETCURSOR && !reinterpret_cast<const MainWindow*>(owner)->running()) {
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
    }
    return DefSubclassProc(link, message, wParam, lParam);
}

// Holds the list's drawing while rows come and go and draws it once at the
// end: adding thousands of rows draws once.
class ListRedrawHold {
public:
    explicit ListRedrawHold(HWND list) : list_(list) { SendMessageW(list_, WM_SETREDRAW, FALSE, 0); }
    ~ListRedrawHold() {
        SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(list_, nullptr, TRUE);
    }
    ListRedrawHold(const ListRedrawHold&) = delete;
    ListRedrawHold& operator=(const ListRedrawHold&) = delete;

private:
    HWND list_;
};

// The list takes dropped files too and hands them to the window, which adds them.
LRESULT CALLBACK ListDropProcedure(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (message == WM_DROPFILES) return SendMessageW(GetParent(list), WM_DROPFILES, wParam, lParam);
    return DefSubclassProc(list, message, wParam, lParam);
}

// The paths a drop carries, wide as the shell gives them, in UTF-8.
std::vector<std::string> DroppedPaths(HDROP drop) {
    std::vector<std::string> paths;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT index = 0; index < count; ++index) {
        const UINT length = DragQueryFileW(drop, index, nullptr, 0);
        std::vector<wchar_t> path(length + 1, L'\0');
        if (DragQueryFileW(drop, index, path.data(), length + 1) == length) {
            paths.push_back(platform::Utf8FromWide({path.data(), length}));
        }
    }
    return paths;
}

// WS_CLIPSIBLINGS: a control draws only where no control above it in the
// stacking order lies, so the toolbar, taller than the 52 pixels above the
// groove, never paints over it, however it is hovered or pressed.
HWND CreateControl(DWORD extendedStyle, const wchar_t* className, const std::string& text, DWORD style, int left,
                   int top, int width, int height, HWND parent, int id, HINSTANCE instance) {
    return CreateWindowExW(extendedStyle, className, platform::WideFromUtf8(text).c_str(),
                           WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, left, top, width, height, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
}

}  // namespace

struct MainWindow::Resources {
    WindowClass windowClass;
    Icon icon;
    Font linkFont;
    ImageList toolbarImages;
};

MainWindow::MainWindow(WindowServices services)
    : services_(std::move(services)), resources_(std::make_unique<Resources>()) {
    if (!services_.dialogs) services_.dialogs = std::make_unique<ui::Win32FileDialogs>();
    if (!services_.messages) services_.messages = std::make_unique<MessageBoxes>();
    if (!services_.openLink) services_.openLink = platform::OpenWebAddress;
    if (services_.outputDirectory.empty()) services_.outputDirectory = platform::OutputDirectory();
    fileList_.SetObserver(this);
}

MainWindow::~MainWindow() {
    fileList_.SetObserver(nullptr);
    if (window_) {
        // Only a window the user closed ends the message loop.
        quitWhenDestroyed_ = false;
        DestroyWindow(window_);
    }
}

bool MainWindow::Create(HINSTANCE instance) {
    // The same 64 × 64 image stands as the large and the small icon.
    resources_->icon.reset(static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(IDI_PROGRAM), IMAGE_ICON, kProgramIconSize, kProgramIconSize, 0)));

    WNDCLASSEXW description{};
    description.cbSize = sizeof description;
    description.lpfnWndProc = WindowProcedure;
    description.hInstance = instance;
    description.hIcon = resources_->icon.get();
    description.hIconSm = resources_->icon.get();
    description.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    description.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    description.lpszClassName = kWindowClassName;
    if (!resources_->windowClass.Register(description)) return false;

    // The whole primary screen, not the work area.
    const int left = CentredOrigin(GetSystemMetrics(SM_CXSCREEN), kOuterWidth);
    const int top = CentredOrigin(GetSystemMetrics(SM_CYSCREEN), kOuterHeight);
    const std::wstring title = platform::WideFromUtf8(window::kWindowTitle);
    window_ = CreateWindowExW(0, kWindowClassName, title.c_str(), kWindowStyle, left, top, kOuterWidth,
                              kOuterHeight, nullptr, nullptr, instance, this);
    if (!window_) return false;
    if (!CreateControls(instance)) {
        quitWhenDestroyed_ = false;
        DestroyWindow(window_);
        return false;
    }
    if (auto* boxes = dynamic_cast<MessageBoxes*>(services_.messages.get())) boxes->SetOwner(window_);
    if (auto* dialogs = dynamic_cast<ui::Win32FileDialogs*>(services_.dialogs.get())) dialogs->SetOwner(window_);
    return true;
}

bool MainWindow::CreateControls(HINSTANCE instance) {
    // Each new child goes below the ones before it, so creating them in
    // the table's order gives its stacking order, and with it the tab order.
    startButton_ = CreateControl(0, WC_BUTTONW, "开始", WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER | BS_VCENTER, 128,
                                 328, 48, 20, window_, kStartButtonId, instance);
    formatBox_ = CreateControl(0, WC_COMBOBOXW, "", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 56, 328, 64,
                               kFormatBoxCreatedHeight, window_, kFormatBoxId, instance);
    formatCaption_ = CreateControl(0, WC_STATICW, "转换为：", SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX, 8, 328, 48,
                                   20, window_, kFormatCaptionId, instance);
    CreateFileList(instance);
    separatorLine_ = CreateControl(0, WC_STATICW, "", SS_OWNERDRAW, 0, 52, 330, 2, window_, kSeparatorLineId,
                                   instance);
    CreateToolBar(instance);
    link_ = CreateControl(0, WC_STATICW, window::kLink.text, SS_CENTER | SS_CENTERIMAGE | SS_NOTIFY | SS_NOPREFIX,
                          182, 325, 144, 24, window_, kLinkId, instance);
    resources_->linkFont.reset(CreateLinkFont());
    if (!startButton_ || !formatBox_ || !formatCaption_ || !fileListView_ || !separatorLine_ || !toolBar_ ||
        !link_ || !resources_->linkFont.get() || !resources_->toolbarImages.get()) {
        return false;
    }
    SetWindowSubclass(link_, LinkProcedure, 0, reinterpret_cast<DWORD_PTR>(this));
    // Files dropped onto the window or onto the list join the list.
    DragAcceptFiles(window_, TRUE);
    DragAcceptFiles(fileListView_, TRUE);
    SetWindowSubclass(fileListView_, ListDropProcedure, 0, 0);

    const auto guiFont = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
    for (HWND control : {startButton_, formatBox_, formatCaption_, fileListView_, separatorLine_, toolBar_}) {
        SendMessageW(control, WM_SETFONT, guiFont, FALSE);
    }
    SendMessageW(link_, WM_SETFONT, reinterpret_cast<WPARAM>(resources_->linkFont.get()), FALSE);

    for (int position = 0; position < conversion::kTargetCount; ++position) {
        const std::wstring entry = platform::WideFromUtf8(conversion::TargetForSelection(position).boxEntry);
        SendMessageW(formatBox_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
    }
    SendMessageW(formatBox_, CB_SETCURSEL, 0, 0);
    return true;
}

void MainWindow::CreateFileList(HINSTANCE instance) {
    // No LVS_SHOWSELALWAYS: the selection shows only while the list has the focus.
    fileListView_ = CreateControl(WS_EX_CLIENTEDGE, WC_LISTVIEWW, "",
                                  WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER, 9, 64, 312, 256,
                                  window_, kFileListId, instance);
    if (!fileListView_) return;
    // No LVS_EX_HEADERDRAGDROP: the columns cannot be reordered.
    // The list's own tooltip tells each row's story (LVN_GETINFOTIP).
    ListView_SetExtendedListViewStyleEx(fileListView_, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP,
                                        LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP);
    for (int column = 0; column < conversion::FileList::kColumnCount; ++column) {
        std::wstring header = platform::WideFromUtf8(kColumnHeaders[column]);
        LVCOLUMNW description{};
        description.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        description.fmt = LVCFMT_LEFT;
        description.cx = kColumnWidths[column];
        description.pszText = header.data();
        description.iSubItem = column;
        SendMessageW(fileListView_, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&description));
    }
}

void MainWindow::CreateToolBar(HINSTANCE instance) {
    // Docked along the top (CCS_TOP) with its divider line; no tooltips.
    toolBar_ = CreateControl(0, TOOLBARCLASSNAMEW, "", TBSTYLE_FLAT | TBSTYLE_WRAPABLE | CCS_TOP, 0, 0, 330, 28,
                             window_, kToolBarId, instance);
    if (!toolBar_) return;
    SendMessageW(toolBar_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);

    const Bitmap strip(static_cast<HBITMAP>(
        LoadImageW(instance, MAKEINTRESOURCEW(IDB_TOOLBAR), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
    if (!strip.get()) return;
    ImageList images(ImageList_Create(kToolbarImageSize, kToolbarImageSize, ILC_COLOR24 | ILC_MASK,
                                      kToolbarImageCount, 0));
    const COLORREF mask = RGB(window::kToolbarMaskRed, window::kToolbarMaskGreen, window::kToolbarMaskBlue);
    if (!images || ImageList_AddMasked(images.get(), strip.get(), mask) != 0) return;
    SendMessageW(toolBar_, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images.get()));
    resources_->toolbarImages = std::move(images);
    SendMessageW(toolBar_, TB_SETINDENT, kToolbarIndent, 0);

    std::wstring texts[kToolbarImageCount];
    TBBUTTON items[2 * kToolbarImageCount - 1] = {};
    for (int image = 0; image < kToolbarImageCount; ++image) {
        texts[image] = platform::WideFromUtf8(window::kToolbarButtonTexts[image]);
        TBBUTTON& button = items[2 * image];
        button.iBitmap = image;
        button.idCommand = kToolbarCommandBase + 2 * image;
        button.fsState = TBSTATE_ENABLED;
        button.fsStyle = BTNS_BUTTON;
        button.iString = reinterpret_cast<INT_PTR>(texts[image].c_str());
        if (image > 0) {
            TBBUTTON& separator = items[2 * image - 1];
            separator.fsStyle = BTNS_SEP;
            separator.idCommand = 0;
        }
    }
    SendMessageW(toolBar_, TB_ADDBUTTONSW, std::size(items), reinterpret_cast<LPARAM>(items));
    SendMessageW(toolBar_, TB_AUTOSIZE, 0, 0);
}

void MainWindow::Show(int showCommand) {
    ShowWindow(window_, showCommand);
    UpdateWindow(window_);
    SetFocus(fileListView_);
}

int MainWindow::FormatSelection() {
    const LRESULT selection = SendMessageW(formatBox_, CB_GETCURSEL, 0, 0);
    return selection == CB_ERR ? 0 : static_cast<int>(selection);
}

std::string MainWindow::OutputDirectory() {
    return services_.outputDirectory;
}

void MainWindow::ShowMessage(const std::string& text) {
    services_.messages->ShowMessage(text);
}

void MainWindow::ToolbarClicked(int position) {
    if (run_) return;
    if (position == ui::kToolbarStart) {
        StartClicked();
        return;
    }
    // Before a dialog can take the focus away: disabling the window for the
    // folder browser drops it before the window is deactivated.
    RememberFocus();
    // The list is drawn once when the command is over, not once per row.
    const ListRedrawHold hold(fileListView_);
    commandRunning_ = true;
    RunToolbarCommand(position);
    commandRunning_ = false;
}

void MainWindow::RunToolbarCommand(int position) {
    ui::RunToolbarCommand(position, fileList_, *services_.dialogs, *this);
}

void MainWindow::StartClicked() {
    if (run_) return;
    RememberFocus();
    if (fileList_.RowCount() < 1) {
        // The message, as the run shows it; nothing is converted.
        commandRunning_ = true;
        conversion::StartConversion(fileList_, *this);
        commandRunning_ = false;
        return;
    }
    ui::ClearResults(fileList_);
    const HWND window = window_;
    run_ = std::make_unique<ui::WindowRun>(
        fileList_, FormatSelection(), OutputDirectory(),
        [window] { PostMessageW(window, kRunProgressMessage, 0, 0); }, services_.runWorkers);
    commandRunning_ = true;
    runLoopDone_ = false;
    void* taskbar = nullptr;
    if (SUCCEEDED(CoCreateInstance(kTaskbarListClass, nullptr, CLSCTX_INPROC_SERVER, kTaskbarList3Interface,
                                   &taskbar))) {
        taskbar_ = static_cast<ITaskbarList3*>(taskbar);
        if (FAILED(taskbar_->HrInit())) {
            taskbar_->Release();
            taskbar_ = nullptr;
        }
    }
    if (taskbar_) taskbar_->SetProgressState(window_, TBPF_NORMAL);
    ShowProgress(0, run_->RowCount());
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));

    run_->Start();
    RunMessagesDuringRun();
    // The loop also ends on the thread's quit: the rows in flight are
    // finished all the same.
    if (!run_->Over()) run_->RequestStop();
    run_->Wait();
    TakeFinishedRows();
    run_.reset();
    commandRunning_ = false;

    if (taskbar_) {
        taskbar_->SetProgressState(window_, TBPF_NOPROGRESS);
        taskbar_->Release();
        taskbar_ = nullptr;
    }
    if (!window_) return;
    SetWindowTextW(window_, platform::WideFromUtf8(window::kWindowTitle).c_str());
    POINT pointer{};
    GetCursorPos(&pointer);
    SetCursorPos(pointer.x, pointer.y);  // the cursor of what lies under the pointer again
    if (closeAfterRun_) {
        closeAfterRun_ = false;
        PostMessageW(window_, WM_CLOSE, 0, 0);
    }
}

void MainWindow::RunMessagesDuringRun() {
    MSG message;
    while (!runLoopDone_) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got <= 0) {
            // Not ours to take: the program's loop ends on it.
            if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        if (DiscardDuringRun(message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

bool MainWindow::DiscardDuringRun(const MSG& message) {
    const UINT kind = message.message;
    if (IsClosingEscape(message, window_) ||
        (kind == WM_SYSKEYDOWN && message.wParam == VK_F4 && (message.lParam & (LPARAM(1) << 29)))) {
        // As the close button does: the run stops, then the window closes.
        SendMessageW(window_, WM_SYSCOMMAND, SC_CLOSE, 0);
        return true;
    }
    if (kind >= WM_KEYFIRST && kind <= WM_KEYLAST) return true;
    // The pointer's moves still reach the list, for its tooltips.
    if (kind >= WM_MOUSEFIRST && kind <= WM_MOUSELAST) return kind != WM_MOUSEMOVE;
    // The frame's own (moving, the close button, the system menu) go on;
    // the controls' scroll bars take none.
    if ((kind >= WM_NCLBUTTONDOWN && kind <= WM_NCMBUTTONDBLCLK) || kind == WM_NCXBUTTONDOWN ||
        kind == WM_NCXBUTTONUP || kind == WM_NCXBUTTONDBLCLK) {
        return message.hwnd != window_;
    }
    if (kind == WM_DROPFILES) {
        DragFinish(reinterpret_cast<HDROP>(message.wParam));
        return true;
    }
    return false;
}

void MainWindow::TakeFinishedRows() {
    if (!run_) return;
    int last = -1;
    for (const ui::FinishedRow& row : run_->TakeFinishedRows()) {
        ui::ApplyFinishedRow(fileList_, row);
        last = row.row;
        if (onRowShown) onRowShown(row.row);
    }
    if (last >= 0 && fileListView_) {
        ListView_EnsureVisible(fileListView_, last, FALSE);
        ShowProgress(last + 1, run_->RowCount());
    }
    if (run_->Over()) runLoopDone_ = true;
}

void MainWindow::ShowProgress(int finished, int total) {
    if (!window_) return;
    SetWindowTextW(window_, platform::WideFromUtf8(ui::ProgressTitle(finished, total, window::kWindowTitle)).c_str());
    if (taskbar_) taskbar_->SetProgressValue(window_, ULONGLONG(finished), ULONGLONG(total));
}

void MainWindow::DropFiles(HDROP drop) {
    const std::vector<std::string> paths = DroppedPaths(drop);
    DragFinish(drop);
    // Drops that reach the window while a command runs (the folder browser,
    // which has no owner, holds it disabled by hand) are passed over, as all
    // input is then.
    if (commandRunning_) return;
    const ListRedrawHold hold(fileListView_);
    ui::AddDroppedPaths(fileList_, paths);
}

LRESULT CALLBACK MainWindow::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    return self->Handle(message, wParam, lParam);
}

LRESULT MainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            const int code = HIWORD(wParam);
            if (id == kStartButtonId && code == BN_CLICKED) {
                StartClicked();
            } else if (id == kLinkId && code == STN_CLICKED) {
                services_.openLink(window::kLink.address);
            } else if (reinterpret_cast<HWND>(lParam) == toolBar_ && id >= kToolbarCommandBase) {
                ToolbarClicked(id - kToolbarCommandBase);
            }
            // IDOK and IDCANCEL, which the dialog manager sends for Enter and
            // Esc, reach nothing.
            return 0;
        }
        case WM_NOTIFY:
            return Notify(*reinterpret_cast<const NMHDR*>(lParam));
        case kRunProgressMessage:
            TakeFinishedRows();
            return 0;
        case WM_SETCURSOR:
            // The busy cursor over the window and its controls while a run goes on.
            if (run_ && LOWORD(lParam) == HTCLIENT) {
                SetCursor(LoadCursorW(nullptr, IDC_WAIT));
                return TRUE;
            }
            break;
        case WM_CLOSE:
            if (run_ && !run_->Over()) {
                // No question is asked: the run stops after the rows in
                // flight, and the window closes when they are finished.
                run_->RequestStop();
                closeAfterRun_ = true;
                return 0;
            }
            break;
        case WM_ENDSESSION:
            // The session ends once this returns: the rows in flight are
            // finished first, whole.
            if (wParam && run_) {
                run_->RequestStop();
                run_->Wait();
                TakeFinishedRows();
            }
            return 0;
        case WM_DROPFILES:
            DropFiles(reinterpret_cast<HDROP>(wParam));
            return 0;
        case WM_CTLCOLORSTATIC: {
            const auto control = reinterpret_cast<HWND>(lParam);
            const auto dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, control == link_ ? kLinkColour : RGB(0, 0, 0));
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            SetBkMode(dc, TRANSPARENT);
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        }
        case WM_DRAWITEM: {
            const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (item.hwndItem != separatorLine_) break;
            DrawSeparatorLine(item);
            return TRUE;
        }
        case WM_ACTIVATE:
            // As a dialog does: the focused control is kept while another
            // window is active (a message box, a dialog, another program)...
            if (LOWORD(wParam) == WA_INACTIVE) RememberFocus();
            break;  // ...and on activation the window takes the focus (WM_SETFOCUS)
        case WM_SETFOCUS:
            // ...which goes on to that control, so the keys work at once.
            RestoreFocus();
            return 0;
        case WM_DESTROY:
            if (quitWhenDestroyed_) PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
            window_ = nullptr;
            startButton_ = formatBox_ = formatCaption_ = fileListView_ = separatorLine_ = toolBar_ = link_ = nullptr;
            focusedControl_ = nullptr;
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

LRESULT MainWindow::Notify(const NMHDR& header) {
    if (header.hwndFrom != fileListView_) return 0;
    if (header.code == LVN_GETINFOTIPW) {
        // Where the row's file went, or why not; its source while it has no result.
        auto& tip = const_cast<NMLVGETINFOTIPW&>(reinterpret_cast<const NMLVGETINFOTIPW&>(header));
        if (!tip.pszText || tip.cchTextMax <= 0) return 0;
        const std::wstring text = platform::WideFromUtf8(ui::RowTooltip(fileList_, tip.iItem));
        lstrcpynW(tip.pszText, text.c_str(), tip.cchTextMax);
        return 0;
    }
    // No command while a run goes on (its input is discarded before it gets here).
    if (run_) return 0;
    if (header.code == LVN_KEYDOWN) {
        const auto& key = reinterpret_cast<const NMLVKEYDOWN&>(header);
        const bool modified = GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_SHIFT) < 0 || GetKeyState(VK_MENU) < 0;
        // Delete removes the selected row, as 删除 does.
        if (key.wVKey == VK_DELETE && !modified) conversion::DeleteSelectedFile(fileList_, *this);
        return 0;
    }
    if (header.code == NM_DBLCLK) {
        // Double-clicks on the header reach the header, not the list's rows area.
        const auto& click = reinterpret_cast<const NMITEMACTIVATE&>(header);
        const int keyState = ((click.uKeyFlags & LVKF_CONTROL) ? 1 : 0) + ((click.uKeyFlags & LVKF_SHIFT) ? 2 : 0) +
                             ((click.uKeyFlags & LVKF_ALT) ? 4 : 0);
        conversion::DeleteOnDoubleClick(fileList_, click.ptAction.x, click.ptAction.y, keyState);
    } else if (header.code == LVN_ITEMCHANGED && !showingSelection_) {
        const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
        if (change.uChanged & LVIF_STATE) {
            fileList_.SetSelectedRow(ListView_GetNextItem(fileListView_, -1, LVNI_SELECTED));
        }
    }
    return 0;
}

void MainWindow::DrawSeparatorLine(const DRAWITEMSTRUCT& item) {
    // An etched groove: a grey pixel row over a white one.
    RECT upper = item.rcItem;
    upper.bottom = upper.top + 1;
    RECT lower = item.rcItem;
    lower.top = upper.bottom;
    lower.bottom = lower.top + 1;
    SetBkColor(item.hDC, kGrooveShadow);
    ExtTextOutW(item.hDC, 0, 0, ETO_OPAQUE, &upper, nullptr, 0, nullptr);
    SetBkColor(item.hDC, kGrooveLight);
    ExtTextOutW(item.hDC, 0, 0, ETO_OPAQUE, &lower, nullptr, 0, nullptr);
}

void MainWindow::RowAppended(int row) {
    if (!fileListView_) return;
    std::wstring path = platform::WideFromUtf8(fileList_.GetCell(row, 0));
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = path.data();
    showingSelection_ = true;
    SendMessageW(fileListView_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    showingSelection_ = false;
    for (int column = 1; column < conversion::FileList::kColumnCount; ++column) CellChanged(row, column);
}

void MainWindow::CellChanged(int row, int column) {
    if (!fileListView_) return;
    std::wstring text = platform::WideFromUtf8(fileList_.GetCell(row, column));
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text.data();
    SendMessageW(fileListView_, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
}

void MainWindow::RowDeleted(int row) {
    if (!fileListView_) return;
    showingSelection_ = true;
    SendMessageW(fileListView_, LVM_DELETEITEM, row, 0);
    showingSelection_ = false;
    ShowListSelection();
}

void MainWindow::AllRowsDeleted() {
    if (!fileListView_) return;
    showingSelection_ = true;
    SendMessageW(fileListView_, LVM_DELETEALLITEMS, 0, 0);
    showingSelection_ = false;
}

void MainWindow::ShowListSelection() {
    showingSelection_ = true;
    ListView_SetItemState(fileListView_, -1, 0, LVIS_SELECTED);
    const int row = fileList_.SelectedRow();
    if (row >= 0) ListView_SetItemState(fileListView_, row, LVIS_SELECTED, LVIS_SELECTED);
    showingSelection_ = false;
}

void MainWindow::RememberFocus() {
    // A window that is disabled or deactivated has no focused control any
    // more; what was kept before stays.
    const HWND focus = GetFocus();
    if (focus && IsChild(window_, focus)) focusedControl_ = focus;
}

void MainWindow::RestoreFocus() {
    if (!focusedControl_ || !IsWindow(focusedControl_) || !IsChild(window_, focusedControl_)) {
        focusedControl_ = fileListView_;
    }
    if (focusedControl_) SetFocus(focusedControl_);
}

bool IsClosingEscape(const MSG& message, HWND window) {
    if (message.message != WM_KEYDOWN || message.wParam != VK_ESCAPE) return false;
    if (message.hwnd != window && !IsChild(window, message.hwnd)) return false;
    for (int key : {VK_CONTROL, VK_SHIFT, VK_MENU}) {
        if (GetKeyState(key) < 0) return false;
    }
    return true;
}

int RunMessageLoop(HWND window) {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (IsClosingEscape(message, window)) {
            // As the close button does.
            SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
            continue;
        }
        const bool enter = (message.message == WM_KEYDOWN || message.message == WM_CHAR) &&
                           message.wParam == VK_RETURN;
        // The dialog manager would press the focused or default button on
        // Enter; only Tab and the arrows are wanted of it.
        if (!enter && IsWindow(window) && IsDialogMessageW(window, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

}  // namespace win32

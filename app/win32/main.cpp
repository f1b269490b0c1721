// Start-up: the program's directory becomes the current directory, the
// window opens with the files and folders named on the command line
// (imgbatch.exe FILE_OR_FOLDER..., as Explorer starts it for files dropped
// onto its icon or opened with it) added as dropped ones are, and the
// program ends when the window has been destroyed.
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "app/win32/com_apartment.h"
#include "app/win32/main_window.h"
#include "app/win32/messages.h"
#include "platform/console.h"
#include "platform/wide_text.h"
#include "platform/filesystem.h"
#include "ui/add_files.h"

namespace {

// Only for tools/screenshot-windows: rows to show, one path a line. The
// program itself has no command line and no settings.
void AddScreenshotRows(conversion::FileList& list) {
    const DWORD length = GetEnvironmentVariableW(L"IMGBATCH_SCREENSHOT_ROWS", nullptr, 0);
    if (length == 0) return;
    std::vector<wchar_t> buffer(length, L'\0');
    if (GetEnvironmentVariableW(L"IMGBATCH_SCREENSHOT_ROWS", buffer.data(), length) + 1 != length) return;
    const std::string rows = platform::Utf8FromWide(buffer.data());
    size_t start = 0;
    while (start < rows.size()) {
        size_t end = rows.find('\n', start);
        if (end == std::string::npos) end = rows.size();
        const std::string path = rows.substr(start, end - start);
        if (!path.empty()) list.AppendRow(path, ui::NameFromPath(path));
        start = end + 1;
    }
}

// A timer procedure is stdcall on 32-bit Windows, which a lambda cannot be.
void CALLBACK StartScreenshotRun(HWND hwnd, UINT, UINT_PTR id, DWORD) {
    KillTimer(hwnd, id);
    PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(win32::kStartButtonId, BN_CLICKED), 0);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    // From the wide command line, and before the current directory moves,
    // which relative paths lean on.
    const std::vector<std::string> startPaths = ui::StartPaths(platform::CommandLineArguments(0, nullptr));
    platform::ChangeDirectory(platform::RunDirectory());
    const INITCOMMONCONTROLSEX controls = {sizeof(INITCOMMONCONTROLSEX),
                                           ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    const win32::ComApartment apartment;

    win32::MainWindow window;
    if (!window.Create(instance)) {
        win32::ShowStartupFailure();
        return -1;
    }
    ui::AddDroppedPaths(window.fileList(), startPaths);
    AddScreenshotRows(window.fileList());
    window.Show(showCommand);
    // Only for tools/screenshot-run: the run starts once the window is on screen.
    if (GetEnvironmentVariableW(L"IMGBATCH_SCREENSHOT_RUN", nullptr, 0) > 0) {
        SetTimer(window.hwnd(), 1, 1500, StartScreenshotRun);
    }
    return win32::RunMessageLoop(window.hwnd());
}

// Drives a running imgbatch.exe as a user would, for tools/package's check:
// toolbar position 0, the real open-file dialog told a folder and then two
// names typed into its name box, OK, then the Start button, then close.
//   imgbatch_package_driver FOLDER NAME1 NAME2
// Each wait is bounded, so a window that never comes fails with a message.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>

#include "app/win32/main_window.h"

namespace {

template <typename Find>
HWND WaitFor(const char* what, Find find) {
    for (int tries = 0; tries < 300; ++tries) {
        if (HWND found = find()) return found;
        Sleep(100);
    }
    std::fprintf(stderr, "imgbatch_package_driver: no %s\n", what);
    return nullptr;
}

HWND NameBox(HWND dialog) {
    // The explorer-style dialog's name box: a combo box (cmb13) with an edit, or an edit (edt1).
    HWND combo = GetDlgItem(dialog, 0x47c);
    if (combo) {
        if (HWND edit = FindWindowExW(combo, nullptr, L"Edit", nullptr)) return edit;
        return combo;
    }
    return GetDlgItem(dialog, 0x480);
}

bool TypeAndConfirm(HWND dialog, const std::wstring& text) {
    HWND box = NameBox(dialog);
    if (!box) return false;
    SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: imgbatch_package_driver FOLDER NAME1 NAME2\n");
        return 2;
    }
    // Shown means made, controls and all.
    const HWND window = WaitFor("main window", [] {
        const HWND found = FindWindowW(win32::kWindowClassName, nullptr);
        return found && IsWindowVisible(found) ? found : nullptr;
    });
    if (!window) return 1;
    const HWND toolBar = FindWindowExW(window, nullptr, TOOLBARCLASSNAMEW, nullptr);
    const HWND list = FindWindowExW(window, nullptr, WC_LISTVIEWW, nullptr);
    const HWND start = GetDlgItem(window, win32::kStartButtonId);
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(win32::kToolbarCommandBase + 0, BN_CLICKED),
                 reinterpret_cast<LPARAM>(toolBar));
    const HWND dialog = WaitFor("open dialog", [] { return FindWindowW(L"#32770", L"打开单个或多个文件"); });
    if (!dialog) return 1;
    // Into the folder first, then the two names in it.
    TypeAndConfirm(dialog, argv[1]);
    Sleep(500);
    TypeAndConfirm(dialog, std::wstring(L"\"") + argv[2] + L"\" \"" + argv[3] + L"\"");
    if (!WaitFor("two rows", [&] { return SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == 2 ? list : nullptr; })) {
        return 1;
    }
    SendMessageW(start, BM_CLICK, 0, 0);
    PostMessageW(window, WM_CLOSE, 0, 0);
    return 0;
}

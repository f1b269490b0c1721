// The real open-file dialog and folder browser, on the common dialogs and
// the shell's folder browser. The system calls sit behind CommonDialogs so
// that a test sees each request as the system would and answers it itself.
#pragma once

#include <windows.h>
#include <commdlg.h>
#include <shlobj.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/add_files.h"

namespace ui {

// What Win32FileDialogs asks of the system.
class CommonDialogs {
public:
    virtual ~CommonDialogs() = default;
    // GetOpenFileNameW; on false, `error` is CommDlgExtendedError's code (0 on cancel).
    virtual bool ShowOpenDialog(OPENFILENAMEW& request, DWORD& error) = 0;
    // SHBrowseForFolderW, then the chosen item's file-system path; empty when
    // cancelled or when the item has none.
    virtual std::wstring ShowFolderBrowser(BROWSEINFOW& request) = 0;
};

// The system's own dialogs.
std::unique_ptr<CommonDialogs> SystemCommonDialogs();

// "label|patterns|label|patterns|" as the open dialog takes it: each part
// ended by a zero, the whole ended by one more.
std::wstring OpenDialogFilter(const std::string& filterText);

// The open dialog's answer split into full paths: one full path, or the
// folder and then each name (joined by one "\", none added after a root).
std::vector<std::string> PathsFromOpenAnswer(const wchar_t* answer);

class Win32FileDialogs : public FileDialogs {
public:
    // The flags and sizes the dialogs are shown with.
    static constexpr DWORD kOpenFlags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST |
                                        OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    static constexpr DWORD kFirstAnswerCharacters = 61440;
    static constexpr UINT kBrowseFlags = 0;

    explicit Win32FileDialogs(std::unique_ptr<CommonDialogs> system = SystemCommonDialogs())
        : system_(std::move(system)) {}

    std::vector<std::string> PickFiles(const std::string& title, const std::string& filter) override;
    std::string BrowseForFolder(const std::string& prompt) override;

    // The open dialog's owner, held disabled while it is open. The folder
    // browser has none, so the window is disabled by hand while the browser
    // is open and enabled and brought to the front again when it has closed.
    void SetOwner(HWND owner) { owner_ = owner; }

private:
    std::unique_ptr<CommonDialogs> system_;
    HWND owner_ = nullptr;
};

}  // namespace ui

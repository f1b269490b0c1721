#include "ui/win32/win32_file_dialogs.h"

#include <cderr.h>
#include <commdlg.h>
#include <shlobj.h>

#include "platform/wide_text.h"

namespace ui {

namespace {

// Takes no input while the folder browser is open, which has no owner to do
// so; afterwards, whatever the browser answered, takes it again and is made
// the active window, since the system activated another one (or none) when
// the browser closed while the window was still disabled.
class DisabledWhileOpen {
public:
    explicit DisabledWhileOpen(HWND window) : window_(window) {
        // EnableWindow gives whether the window was disabled before.
        if (window_ && EnableWindow(window_, FALSE)) window_ = nullptr;
    }
    ~DisabledWhileOpen() {
        if (!window_) return;
        EnableWindow(window_, TRUE);
        SetForegroundWindow(window_);
        // Activated, the window passes the focus on to its control
        // (WM_SETFOCUS); where the system kept another window in front, the
        // focus still comes back to it.
        if (GetFocus() != window_ && !IsChild(window_, GetFocus())) SetFocus(window_);
    }
    DisabledWhileOpen(const DisabledWhileOpen&) = delete;
    DisabledWhileOpen& operator=(const DisabledWhileOpen&) = delete;

private:
    HWND window_;
};

// The shell allocates the browser's answer; it goes back to the shell's allocator.
struct ItemIdListFree {
    void operator()(ITEMIDLIST* list) const { CoTaskMemFree(list); }
};
using ItemIdList = std::unique_ptr<ITEMIDLIST, ItemIdListFree>;

class SystemDialogs : public CommonDialogs {
public:
    bool ShowOpenDialog(OPENFILENAMEW& request, DWORD& error) override {
        if (GetOpenFileNameW(&request)) return true;
        error = CommDlgExtendedError();
        return false;
    }

    std::wstring ShowFolderBrowser(BROWSEINFOW& request) override {
        const ItemIdList chosen(SHBrowseForFolderW(&request));
        if (!chosen) return {};
        wchar_t path[MAX_PATH] = {};
        if (!SHGetPathFromIDListW(chosen.get(), path)) return {};
        return path;
    }
};

}  // namespace

std::unique_ptr<CommonDialogs> SystemCommonDialogs() {
    return std::make_unique<SystemDialogs>();
}

std::wstring OpenDialogFilter(const std::string& filterText) {
    std::wstring filter = platform::WideFromUtf8(filterText);
    for (wchar_t& c : filter) {
        if (c == L'|') c = L'\0';
    }
    // The text ends with "|", its last zero; one more ends the list.
    if (filter.empty() || filter.back() != L'\0') filter.push_back(L'\0');
    filter.push_back(L'\0');
    return filter;
}

std::vector<std::string> PathsFromOpenAnswer(const wchar_t* answer) {
    std::vector<std::string> paths;
    const std::wstring first(answer);
    if (first.empty()) return paths;
    const wchar_t* name = answer + first.size() + 1;
    if (*name == L'\0') {
        paths.push_back(platform::Utf8FromWide(first));
        return paths;
    }
    const std::wstring folder = first.back() == L'\\' ? first : first + L'\\';
    while (*name != L'\0') {
        const std::wstring part(name);
        paths.push_back(platform::Utf8FromWide(folder + part));
        name += part.size() + 1;
    }
    return paths;
}

std::vector<std::string> Win32FileDialogs::PickFiles(const std::string& title, const std::string& filter) {
    const std::wstring wideTitle = platform::WideFromUtf8(title);
    const std::wstring wideFilter = OpenDialogFilter(filter);
    DWORD characters = kFirstAnswerCharacters;
    // Asked again when the answer did not fit, with room for what the
    // dialog said it needs: every chosen file gets its row.
    for (;;) {
        std::vector<wchar_t> answer(characters + 1, L'\0');
        OPENFILENAMEW request{};
        request.lStructSize = sizeof request;
        request.hwndOwner = owner_;
        request.lpstrFilter = wideFilter.c_str();
        request.nFilterIndex = 1;
        request.lpstrFile = answer.data();
        request.nMaxFile = characters;
        request.lpstrTitle = wideTitle.c_str();
        request.Flags = kOpenFlags;
        DWORD error = 0;
        if (system_->ShowOpenDialog(request, error)) return PathsFromOpenAnswer(answer.data());
        if (error != FNERR_BUFFERTOOSMALL) return {};
        // The first two bytes hold the size needed, which a WORD can cut short.
        const DWORD needed = *reinterpret_cast<const WORD*>(answer.data());
        const DWORD grown = needed > characters ? needed : characters * 2;
        if (grown > (DWORD{1} << 26)) return {};
        characters = grown;
    }
}

std::string Win32FileDialogs::BrowseForFolder(const std::string& prompt) {
    const std::wstring widePrompt = platform::WideFromUtf8(prompt);
    wchar_t displayName[MAX_PATH] = {};
    BROWSEINFOW request{};
    request.hwndOwner = nullptr;
    request.pidlRoot = nullptr;  // the desktop, the top of the namespace
    request.pszDisplayName = displayName;
    request.lpszTitle = widePrompt.c_str();
    request.ulFlags = kBrowseFlags;
    const DisabledWhileOpen hold(owner_);
    return platform::Utf8FromWide(system_->ShowFolderBrowser(request));
}

}  // namespace ui

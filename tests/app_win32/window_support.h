// Fakes behind the Win32 window's seams, and a window made with them.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "app/win32/main_window.h"
#include "conversion/file_list.h"
#include "ui/add_files.h"

namespace win32_testing {

// What the commands asked of the dialogs; the answers are set beforehand.
struct DialogLog {
    std::vector<std::string> pickRequests;    // title and filter, joined by a newline
    std::vector<std::string> browseRequests;  // prompts
    std::vector<std::string> pickAnswer;
    std::string browseAnswer;
};

class FakeDialogs : public ui::FileDialogs {
public:
    explicit FakeDialogs(DialogLog& log) : log_(log) {}
    std::vector<std::string> PickFiles(const std::string& title, const std::string& filter) override {
        log_.pickRequests.push_back(title + "\n" + filter);
        return log_.pickAnswer;
    }
    std::string BrowseForFolder(const std::string& prompt) override {
        log_.browseRequests.push_back(prompt);
        return log_.browseAnswer;
    }

private:
    DialogLog& log_;
};

class FakeMessages : public conversion::MessageBoxService {
public:
    explicit FakeMessages(std::vector<std::string>& shown) : shown_(shown) {}
    void ShowMessage(const std::string& text) override { shown_.push_back(text); }

private:
    std::vector<std::string>& shown_;
};

// The real window over fake dialogs, message boxes and link opener, shown.
struct TestWindow {
    explicit TestWindow(std::unique_ptr<ui::FileDialogs> dialogs = nullptr, std::string outputDirectory = "C:\\",
                        unsigned runWorkers = 0);

    DialogLog dialogLog;
    std::vector<std::string> messages;
    std::vector<std::string> openedLinks;
    std::unique_ptr<win32::MainWindow> window;
    bool created = false;
};

std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& text);
std::wstring WindowText(HWND window);
std::wstring ClassName(HWND window);
// The control's rectangle in its parent's client area.
RECT ClientRectangleInParent(HWND control);
std::vector<std::string> Names(const conversion::FileList& list);
void FillRows(conversion::FileList& list, int count);
// A fresh folder under the system's temporary folder, removed with its files.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};
bool WriteFileAt(const std::string& path, const std::string& bytes);
bool ExistsAt(const std::string& path);

// Delivers what is queued for this thread without waiting.
void Pump();

// Real input, as the mouse and the keyboard give it (SendInput), each
// followed by Pump until what it caused has been drawn.
bool BringToFront(HWND window);
void MovePointerTo(POINT screen);
void ClickAt(POINT screen);
void PressKey(WORD key);
// Screen positions: the middle of a control, of a toolbar item.
POINT ScreenMiddle(HWND control);
POINT ToolbarItemMiddle(HWND bar, int position);
// The pixels of one row of `window`'s client area, from `left` to `right`
// (client coordinates), as the screen shows them.
std::vector<COLORREF> ScreenRow(HWND window, int y, int left, int right);

}  // namespace win32_testing

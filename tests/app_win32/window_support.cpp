/*
 * Builds the real main window over fakes, gives it input and reads back what it shows. Simulated
 * mouse and keyboard input goes through SendInput one event at a time, each followed by several
 * rounds of sleeping and pumping, so a caller can inspect the window as soon as the helper
 * returns. Pump puts a quit message back and stops, leaving it for the test to take. Text is UTF-8
 * on the test side and is converted to wide strings for the system calls.
 */
#include "window_support.h"

#include "platform/wide_text.h"

namespace win32_testing {

TestWindow::TestWindow(std::unique_ptr<ui::FileDialogs> dialogs, std::string outputDirectory, unsigned runWorkers) {
    win32::WindowServices services;
    // The default fakes refer to dialogLog and messages, and the link callback captures this, so a
    // TestWindow must stay where it was built. Dialogs supplied by the caller replace the fake,
    // and dialogLog then records nothing.
    services.dialogs = dialogs ? std::move(dialogs) : std::make_unique<FakeDialogs>(dialogLog);
    services.messages = std::make_unique<FakeMessages>(messages);
    services.openLink = [this](const std::string& address) { openedLinks.push_back(address); };
    services.outputDirectory = std::move(outputDirectory);
    services.runWorkers = runWorkers;
    window = std::make_unique<win32::MainWindow>(std::move(services));
    created = window->Create(GetModuleHandleW(nullptr));
    if (created) window->Show(SW_SHOWNORMAL);
    Pump();
}

std::wstring Wide(const std::string& text) {
    return platform::WideFromUtf8(text);
}

std::string Narrow(const std::wstring& text) {
    return platform::Utf8FromWide(text);
}

std::wstring WindowText(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

std::wstring ClassName(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

RECT ClientRectangleInParent(HWND control) {
    RECT rectangle{};
    GetWindowRect(control, &rectangle);
    // The RECT is passed as two points, left/top and right/bottom, and both are converted in
    // place.
    MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&rectangle), 2);
    return rectangle;
}

std::vector<std::string> Names(const conversion::FileList& list) {
    std::vector<std::string> names;
    for (const conversion::FileRow& row : list.rows()) names.push_back(row.name);
    return names;
}

void FillRows(conversion::FileList& list, int count) {
    for (int row = 0; row < count; ++row) {
        list.AppendRow("C:\\p\\" + std::to_string(row) + ".bmp", std::to_string(row) + ".bmp");
    }
}

TemporaryFolder::TemporaryFolder() {
    // The process id keeps parallel test programs apart, and the counter keeps folders of one
    // process apart: the second folder of process 1234 ends in 1234-2.
    static int made = 0;
    wchar_t base[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, base);
    std::wstring folder = std::wstring(base) + L"imgbatch-win32-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                          std::to_wstring(++made);
    CreateDirectoryW(folder.c_str(), nullptr);
    path_ = Narrow(folder);
}

// Deletes only files lying directly in the folder. RemoveDirectoryW needs an empty folder, so a
// subfolder would make it stay. The search is closed first, as its open handle would hold the
// folder.
TemporaryFolder::~TemporaryFolder() {
    const std::wstring folder = Wide(path_);
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder + L"\\" + name).c_str());
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

bool WriteFileAt(const std::string& path, const std::string& bytes) {
    HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    CloseHandle(file);
    return ok;
}

// True for a folder as well as for a file.
bool ExistsAt(const std::string& path) {
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Not ours to take: a test's own loop waits for it.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

namespace {

// Lets what the input caused be posted, handled and drawn.
void Settle() {
    for (int round = 0; round < 5; ++round) {
        Sleep(20);
        Pump();
    }
}

void Send(INPUT input) {
    SendInput(1, &input, sizeof input);
    Settle();
}

INPUT PointerInput(POINT screen, DWORD flags) {
    // Absolute positions are 0 to 65535 across the primary screen.
    INPUT input{};
    input.type = INPUT_MOUSE;
    // The last pixel has to map to 65535, hence the minus 1: on a screen 1920 wide, x = 1919 gives
    // 65535 and x = 0 gives 0.
    input.mi.dx = MulDiv(screen.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
    input.mi.dy = MulDiv(screen.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
    input.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE | flags;
    return input;
}

}  // namespace

bool BringToFront(HWND window) {
    SetForegroundWindow(window);
    Settle();
    // The system may refuse the request, so the result is read back after settling instead of
    // being assumed.
    return GetForegroundWindow() == window;
}

void MovePointerTo(POINT screen) {
    Send(PointerInput(screen, 0));
}

void ClickAt(POINT screen) {
    MovePointerTo(screen);
    Send(PointerInput(screen, MOUSEEVENTF_LEFTDOWN));
    Send(PointerInput(screen, MOUSEEVENTF_LEFTUP));
}

void PressKey(WORD key) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    Send(input);
    input.ki.dwFlags = KEYEVENTF_KEYUP;
    Send(input);
}

POINT ScreenMiddle(HWND control) {
    RECT place{};
    GetWindowRect(control, &place);
    return {(place.left + place.right) / 2, (place.top + place.bottom) / 2};
}

POINT ToolbarItemMiddle(HWND bar, int position) {
    RECT item{};
    // The rectangle is in the toolbar's client coordinates, so its middle is converted to the
    // screen before use.
    SendMessageW(bar, TB_GETITEMRECT, position, reinterpret_cast<LPARAM>(&item));
    POINT middle{(item.left + item.right) / 2, (item.top + item.bottom) / 2};
    ClientToScreen(bar, &middle);
    return middle;
}

std::vector<COLORREF> ScreenRow(HWND window, int y, int left, int right) {
    POINT origin{left, y};
    ClientToScreen(window, &origin);
    const int width = right - left;
    // A null window gives the whole screen, so anything covering the window is read too; bring the
    // window to the front first.
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    // Made from the screen's context, because a new memory context holds a monochrome bitmap and
    // would lose the colours.
    const HBITMAP picture = CreateCompatibleBitmap(screen, width, 1);
    const HGDIOBJ previous = SelectObject(memory, picture);
    BitBlt(memory, 0, 0, width, 1, screen, origin.x, origin.y, SRCCOPY);
    std::vector<COLORREF> row;
    for (int x = 0; x < width; ++x) row.push_back(GetPixel(memory, x, 0));
    // A bitmap can't be deleted while it is selected into a context, so the old one goes back
    // first.
    SelectObject(memory, previous);
    DeleteObject(picture);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return row;
}

}  // namespace win32_testing

// imgbatch-cli.exe on a console: alone on a console of its own with nothing
// to do (as a double-click in Explorer starts it) it shows its usage and
// waits for a key; sharing a console, or with arguments, it ends at once.
// The test gets a console of its own and hands the driver a fresh screen
// buffer of it and its input as standard handles, while the driver is
// started on a new console (alone) or on the test's (shared): the test
// reads what the driver wrote and writes the key without joining the
// driver's console, which would make it no longer alone.
#include <gtest/gtest.h>

#include <string>

#include "window_support.h"

using namespace win32_testing;

namespace {

std::wstring DriverPath() {
    wchar_t own[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    std::wstring tests(own);
    tests.resize(tests.rfind(L'\\') + 1);
    wchar_t driver[MAX_PATH] = {};
    GetFullPathNameW((tests + L"..\\..\\app\\imgbatch-cli.exe").c_str(), MAX_PATH, driver, nullptr);
    return driver;
}

// A console for this process for the test's length; the standard handles
// (the test's output pipe) are kept as they were.
class OwnConsole {
public:
    OwnConsole() {
        for (int i = 0; i < 3; ++i) saved_[i] = GetStdHandle(kHandles[i]);
        FreeConsole();
        made_ = AllocConsole() != FALSE;
        for (int i = 0; i < 3; ++i) SetStdHandle(kHandles[i], saved_[i]);
    }
    ~OwnConsole() {
        if (!made_) return;
        // Wine's FreeConsole closes the standard handles, whatever they are.
        for (DWORD which : kHandles) SetStdHandle(which, nullptr);
        FreeConsole();
        for (int i = 0; i < 3; ++i) SetStdHandle(kHandles[i], saved_[i]);
    }
    OwnConsole(const OwnConsole&) = delete;
    OwnConsole& operator=(const OwnConsole&) = delete;
    bool made() const { return made_; }

private:
    static constexpr DWORD kHandles[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE saved_[3] = {};
    bool made_ = false;
};

class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() {
        if (handle_) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// The screen buffer's text, each row without its trailing blanks, rows
// joined by "\n".
std::string ScreenText(HANDLE screen) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(screen, &info)) return {};
    std::wstring text;
    for (SHORT row = 0; row <= info.dwCursorPosition.Y && row < info.dwSize.Y; ++row) {
        std::wstring line(info.dwSize.X, L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, line.data(), info.dwSize.X, {0, row}, &read);
        line.resize(read);
        while (!line.empty() && line.back() == L' ') line.pop_back();
        text += line + L'\n';
    }
    return Narrow(text);
}

void PressSpaceOn(HANDLE input) {
    INPUT_RECORD key[2] = {};
    for (int i = 0; i < 2; ++i) {
        key[i].EventType = KEY_EVENT;
        key[i].Event.KeyEvent.bKeyDown = i == 0;
        key[i].Event.KeyEvent.wRepeatCount = 1;
        key[i].Event.KeyEvent.wVirtualKeyCode = VK_SPACE;
        key[i].Event.KeyEvent.uChar.UnicodeChar = L' ';
    }
    DWORD written = 0;
    WriteConsoleInputW(input, key, 2, &written);
}

constexpr char kPrompt[] = "按任意键退出 / Press any key to exit";

}  // namespace

TEST(Win32ConsoleStart, DriverWaitsForAKeyOnlyWhenAloneOnItsConsoleWithNothingToDo) {
    const OwnConsole console;
    ASSERT_TRUE(console.made());
    struct Case {
        const char* name;
        const wchar_t* arguments;
        bool newConsole;  // else on the test's console, which it then shares
        bool waits;
        int exitCode;
        const char* shown;  // a line of what the console shows
    };
    const Case cases[] = {
        {"alone, no arguments (Explorer)", L"", true, true, 2, "用法：imgbatch-cli --target JPG|GIF|PNG|BMP|ICO"},
        {"alone, --version", L" --version", true, false, 0, "imgbatch-cli 1.0"},
        // In a shell, nothing to do is a bad command line: what is missing, then the short usage.
        {"sharing a console, no arguments", L"", false, false, 2, "imgbatch-cli: no --target"},
        {"sharing a console, --help", L" --help", false, false, 0, "usage: imgbatch-cli --target JPG|GIF|PNG|BMP|ICO"},
    };
    const std::wstring driver = DriverPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        const Handle screen(CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                      &inherited, CONSOLE_TEXTMODE_BUFFER, nullptr));
        const Handle input(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherited, OPEN_EXISTING, 0, nullptr));
        ASSERT_NE(screen.get(), nullptr);
        ASSERT_NE(input.get(), nullptr);
        FlushConsoleInputBuffer(input.get());
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input.get();
        startup.hStdOutput = startup.hStdError = screen.get();
        std::wstring commandLine = L"\"" + driver + L"\"" + c.arguments;
        PROCESS_INFORMATION started{};
        ASSERT_TRUE(CreateProcessW(driver.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                   c.newConsole ? CREATE_NEW_CONSOLE : 0, nullptr, nullptr, &startup, &started));
        const Handle process(started.hProcess);
        const Handle thread(started.hThread);
        if (c.waits) {
            // Every wait is bounded, so a driver that never shows the prompt fails.
            std::string shown;
            for (int tries = 0; tries < 300 && shown.find(kPrompt) == std::string::npos; ++tries) {
                Sleep(100);
                shown = ScreenText(screen.get());
            }
            EXPECT_NE(shown.find(kPrompt), std::string::npos) << shown;
            EXPECT_EQ(WaitForSingleObject(process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
                << "ended before a key was pressed";
            PressSpaceOn(input.get());
        }
        if (WaitForSingleObject(process.get(), 30000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "still running";
            TerminateProcess(process.get(), 99);
            WaitForSingleObject(process.get(), 30000);
        }
        DWORD exitCode = 0;
        GetExitCodeProcess(process.get(), &exitCode);
        EXPECT_EQ(static_cast<int>(exitCode), c.exitCode);
        const std::string shown = ScreenText(screen.get());
        EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
        EXPECT_EQ(shown.find(kPrompt) != std::string::npos, c.waits) << shown;
    }
}

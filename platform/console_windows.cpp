#include "platform/console.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <io.h>

#include "platform/wide_text.h"

namespace platform {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i) {
        result.push_back(Utf8FromWide(arguments[i]));
    }
    LocalFree(arguments);
    return result;
}

void UseUtf8StandardStreams() {
    // Binary mode: "\n" stays one byte, so the lines match the Linux driver's.
    // A console's code page is left as the user has it: console output is
    // wide text (WriteStandard*).
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

namespace {

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

void WriteStandard(DWORD which, FILE* stream, const std::string& text) {
    const HANDLE handle = GetStdHandle(which);
    std::fflush(stream);
    if (!IsConsole(handle)) {
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
        return;
    }
    // Windows 7's console takes a limited write at once: pieces of at most
    // 8192 units, none ending inside a surrogate pair.
    const std::wstring wide = WideFromUtf8(text);
    constexpr size_t kPiece = 8192;
    for (size_t at = 0; at < wide.size();) {
        size_t length = std::min(kPiece, wide.size() - at);
        if (at + length < wide.size() && IS_HIGH_SURROGATE(wide[at + length - 1]) && length > 1) --length;
        DWORD written = 0;
        if (!WriteConsoleW(handle, wide.data() + at, static_cast<DWORD>(length), &written, nullptr) || written == 0) {
            return;
        }
        at += written;
    }
}

}  // namespace

void WriteStandardOutput(const std::string& text) {
    WriteStandard(STD_OUTPUT_HANDLE, stdout, text);
}

void WriteStandardError(const std::string& text) {
    WriteStandard(STD_ERROR_HANDLE, stderr, text);
}

bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool StandardOutputIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool AloneOnConsole() {
    // The count of the console's processes; 0 without a console.
    DWORD processes[2] = {};
    return GetConsoleProcessList(processes, 2) == 1;
}

void WaitForKeyPress() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (!IsConsole(input)) return;
    for (;;) {
        INPUT_RECORD record{};
        DWORD read = 0;
        if (!ReadConsoleInputW(input, &record, 1, &read)) return;
        if (read == 0 || record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
        const WORD key = record.Event.KeyEvent.wVirtualKeyCode;
        if (key != VK_SHIFT && key != VK_CONTROL && key != VK_MENU) return;
    }
}

}  // namespace platform

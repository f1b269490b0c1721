// Stands where the registered browser goes: writes its own command line, as
// UTF-8, into the file IMGBATCH_FAKE_BROWSER_LOG names, then sets the event
// IMGBATCH_FAKE_BROWSER_EVENT names, so that the test knows it has run.
#include <windows.h>

#include <string>

#include "platform/wide_text.h"

namespace {

std::wstring Variable(const wchar_t* name) {
    wchar_t value[1024] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? value : L"";
}

}  // namespace

int main() {
    const std::wstring line = GetCommandLineW();
    const std::string bytes = platform::Utf8FromWide(line);
    HANDLE log = CreateFileW(Variable(L"IMGBATCH_FAKE_BROWSER_LOG").c_str(), GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(log, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(log);
    }
    HANDLE done = OpenEventW(EVENT_MODIFY_STATE, FALSE, Variable(L"IMGBATCH_FAKE_BROWSER_EVENT").c_str());
    if (done) {
        SetEvent(done);
        CloseHandle(done);
    }
    return 0;
}

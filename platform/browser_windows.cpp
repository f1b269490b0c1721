/*
 * Opens an address in the user's browser, trying two routes in turn. The shell is asked first;
 * only if it refuses is the command registered for .htm files read from the registry, completed
 * with the address and started as a process. Text is UTF-8 between the functions and turned to
 * UTF-16 for the system calls. Registry keys and process handles are held by small owners that
 * close them on every return path.
 */
#include <windows.h>
#include <shellapi.h>

#include <vector>

#include "platform/shell.h"
#include "platform/wide_text.h"

namespace platform {

namespace {



class RegistryKey {
public:
    RegistryKey(HKEY parent, const std::wstring& path) {
        // A failed open leaves key_ null, which DefaultValue reports as false and the destructor
        // skips.
        if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_QUERY_VALUE, &key_) != ERROR_SUCCESS) key_ = nullptr;
    }
    ~RegistryKey() {
        if (key_) RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // The key's default value as text; false when there is none or it is not text.
    bool DefaultValue(std::wstring& value) const {
        if (!key_) return false;
        DWORD type = 0;
        DWORD bytes = 0;
        if (RegQueryValueExW(key_, nullptr, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return false;
        if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
        // The spare unit keeps the terminator below in range: 10 bytes give 6 units, and index 10
        // / 2 = 5 is the last.
        std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
        if (RegQueryValueExW(key_, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes) !=
            ERROR_SUCCESS) {
            return false;
        }
        // The stored value need not end in a zero.
        buffer[bytes / sizeof(wchar_t)] = L'\0';
        value.assign(buffer.data());
        return true;
    }

private:
    HKEY key_ = nullptr;
};

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

private:
    HANDLE handle_;
};

}  // namespace

bool OpenWithShell(const std::string& address) {
    const std::wstring target = WideFromUtf8(address);
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // Values above 32 mean success.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

std::string HtmlCommandLine(const std::string& registered, const std::string& address) {
    std::string command = registered;
    // Everything from the placeholder on is dropped, including later arguments: `b.exe "%1" -x` is
    // cut to `b.exe `, then a space and the address follow. The quoted form is sought first, as a
    // search for the bare one would leave its opening quote behind.
    const size_t quoted = command.find("\"%1\"");
    if (quoted != std::string::npos) {
        command.resize(quoted);
    } else {
        const size_t bare = command.find("%1");
        if (bare != std::string::npos) command.resize(bare);
    }
    return command + " " + address;
}

std::string RegisteredHtmlCommand(HKEY__* classesRoot, const std::string& address) {
    std::wstring type;
    // Two steps: the default value of .htm names a file type, and that type's own key holds the
    // command. With "htmlfile" the second key is htmlfile\shell\open\command.
    if (!RegistryKey(classesRoot, L".htm").DefaultValue(type)) return {};
    std::wstring registered;
    if (!RegistryKey(classesRoot, type + L"\\shell\\open\\command").DefaultValue(registered)) return {};
    return HtmlCommandLine(Utf8FromWide(registered), address);
}

bool OpenWithRegisteredBrowser(HKEY__* classesRoot, const std::string& address) {
    const std::string command = RegisteredHtmlCommand(classesRoot, address);
    // Empty means a failed lookup, since HtmlCommandLine puts in at least a space.
    if (command.empty()) return false;
    // CreateProcessW may write into the command line it is given.
    std::wstring line = WideFromUtf8(command);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return false;
    }
    // Closing these handles doesn't end the browser; true means that it was started, not that it
    // showed the page.
    Handle processHandle(process.hProcess);
    Handle threadHandle(process.hThread);
    return true;
}

void OpenWebAddress(const std::string& address) {
    if (!OpenWithShell(address)) OpenWithRegisteredBrowser(HKEY_CLASSES_ROOT, address);
}

}  // namespace platform

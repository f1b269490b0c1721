// The link's fallback when the shell cannot open the address: the ".htm"
// type's registered command, found in a fake classes key of the current
// user, run without a command interpreter. The fake browser writes down the
// command line it was started with.
#include <gtest/gtest.h>

#include "platform/shell.h"
#include "window_support.h"

using namespace win32_testing;

namespace {

// A classes root of our own under HKEY_CURRENT_USER, removed afterwards.
class FakeClasses {
public:
    // The process id in the name keeps two runs at the same time from sharing a key. If the key
    // cannot be made, `root_` stays null.
    FakeClasses() {
        path_ = L"Software\\Classes\\imgbatch-test-" + std::to_wstring(GetCurrentProcessId());
        RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_, nullptr);
    }
    // Deletes the whole tree, as SetDefault may have left nested keys under the root.
    ~FakeClasses() {
        if (root_) RegCloseKey(root_);
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    }
    // A copy would close the same handle and delete the same tree a second time.
    FakeClasses(const FakeClasses&) = delete;
    FakeClasses& operator=(const FakeClasses&) = delete;

    HKEY root() const { return root_; }
    // Creates `key` with any missing levels in between, then writes its unnamed default value.
    void SetDefault(const std::wstring& key, const std::wstring& value) {
        HKEY created = nullptr;
        RegCreateKeyExW(root_, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr);
        // The size is in bytes and counts the terminating null: "imgbatch.testpage" has 17
        // characters, so 18 * 2 = 36 bytes.
        RegSetValueExW(created, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(created);
    }

private:
    std::wstring path_;
    HKEY root_ = nullptr;
};

// Keeps the test program's own path up to and including the last backslash, so the fake browser is
// expected in the same folder.
std::wstring FakeBrowserPath() {
    wchar_t own[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    std::wstring path = own;
    return path.substr(0, path.find_last_of(L'\\') + 1) + L"imgbatch_fake_browser.exe";
}

// Reads at most 4096 bytes in one go. A file that cannot be opened gives an empty string, which
// then fails the comparison.
std::string ReadAll(const std::string& path) {
    HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    char buffer[4096];
    DWORD got = 0;
    ReadFile(file, buffer, sizeof buffer, &got, nullptr);
    CloseHandle(file);
    return std::string(buffer, got);
}

}  // namespace

TEST(Win32Link, FallbackRunsTheRegisteredHtmlCommand) {
    const std::string browser = Narrow(FakeBrowserPath());
    const std::string address = "http://vorlin.test/";
    struct Case {
        const char* name;
        std::string registered;
        std::string commandLine;
    };
    // The command is cut where %1 begins, with its opening quote if it has one, and a space and
    // the address are added. The space before %1 stays, hence two spaces in the first two cases,
    // and "-new" after it is dropped.
    const Case cases[] = {
        {"quoted %1", "\"" + browser + "\" -url \"%1\" -new", "\"" + browser + "\" -url  " + address},
        {"bare %1", "\"" + browser + "\" %1", "\"" + browser + "\"  " + address},
        {"no %1", "\"" + browser + "\" -open", "\"" + browser + "\" -open " + address},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClasses classes;
        // The lookup takes two steps: the extension's default value names a type, and that type's
        // open command holds the command line.
        classes.SetDefault(L".htm", L"imgbatch.testpage");
        classes.SetDefault(L"imgbatch.testpage\\shell\\open\\command", Wide(c.registered));
        EXPECT_EQ(platform::RegisteredHtmlCommand(classes.root(), address), c.commandLine);

        TemporaryFolder folder;
        const std::wstring eventName = L"imgbatch-fake-browser-" + std::to_wstring(GetCurrentProcessId());
        // The event and both variables must exist before the browser starts, since a new process
        // gets its environment at its start.
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
        SetEnvironmentVariableW(L"IMGBATCH_FAKE_BROWSER_EVENT", eventName.c_str());
        SetEnvironmentVariableW(L"IMGBATCH_FAKE_BROWSER_LOG", Wide(folder.File("line.txt")).c_str());
        ASSERT_TRUE(platform::OpenWithRegisteredBrowser(classes.root(), address));
        // Not a timing check: a browser that never starts must not hang the run.
        ASSERT_EQ(WaitForSingleObject(done, 60000), WAIT_OBJECT_0) << "the fake browser did not run";
        // The next case uses the same event name. With this handle still open, CreateEventW would
        // return the old event, already signalled, and the wait would prove nothing.
        CloseHandle(done);
        EXPECT_EQ(ReadAll(folder.File("line.txt")), c.commandLine);
    }
}

// Breaks the lookup at each of its two steps: first the extension has no key, then it names a type
// that has no command.
TEST(Win32Link, FallbackRunsNothingWhenAKeyIsMissing) {
    struct Case {
        const char* name;
        bool type;
        bool command;
    };
    const Case cases[] = {{"no .htm key", false, false}, {"no open command", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClasses classes;
        if (c.type) classes.SetDefault(L".htm", L"imgbatch.testpage");
        EXPECT_EQ(platform::RegisteredHtmlCommand(classes.root(), "http://vorlin.test/"), "");
        EXPECT_FALSE(platform::OpenWithRegisteredBrowser(classes.root(), "http://vorlin.test/"));
    }
}

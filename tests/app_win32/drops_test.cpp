// Files and folders dropped onto the window or the list (WM_DROPFILES with a
// real HDROP of wide names), and the program started with paths on its
// command line; the rows are read back from the list view.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "window_support.h"

using namespace win32_testing;

namespace {

// What the shell hands a window that files are dropped on: DROPFILES, then
// the wide names one after the other, each ended by a zero, and one zero more.
HDROP MakeDrop(const std::vector<std::string>& paths) {
    std::wstring names;
    for (const std::string& path : paths) names += Wide(path) + L'\0';
    names += L'\0';
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
    auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    memcpy(reinterpret_cast<BYTE*>(header) + sizeof(DROPFILES), names.data(), names.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

using RowTexts = std::vector<std::pair<std::string, std::string>>;

// The list view's path and name columns. A list view's messages carry
// pointers, which mean nothing in another process, so the item and its text
// buffer live in the list's own process, this one or another.
RowTexts ListRows(HWND list) {
    RowTexts rows;
    DWORD processId = 0;
    GetWindowThreadProcessId(list, &processId);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
    if (!process) return rows;
    constexpr size_t kTextLength = 1024;
    auto* remote = static_cast<BYTE*>(
        VirtualAllocEx(process, nullptr, sizeof(LVITEMW) + kTextLength * sizeof(wchar_t), MEM_COMMIT, PAGE_READWRITE));
    const auto rowCount = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; remote && row < rowCount; ++row) {
        std::string texts[2];
        for (int column = 0; column < 2; ++column) {
            LVITEMW item{};
            item.iSubItem = column;
            item.pszText = reinterpret_cast<wchar_t*>(remote + sizeof(LVITEMW));
            item.cchTextMax = kTextLength;
            WriteProcessMemory(process, remote, &item, sizeof item, nullptr);
            const auto length = static_cast<size_t>(
                SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(remote)));
            std::wstring text(length, L'\0');
            ReadProcessMemory(process, remote + sizeof(LVITEMW), text.data(), length * sizeof(wchar_t), nullptr);
            texts[column] = Narrow(text);
        }
        rows.emplace_back(texts[0], texts[1]);
    }
    if (remote) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    return rows;
}

RowTexts Rows(const conversion::FileList& list) {
    RowTexts rows;
    for (const conversion::FileRow& row : list.rows()) rows.emplace_back(row.path, row.name);
    return rows;
}

// A file with a Chinese name, one without an extension, and a Chinese
// folder of pictures and others beside them.
struct DropMaterial {
    DropMaterial() {
        EXPECT_TRUE(CreateDirectoryW(Wide(pictures).c_str(), nullptr));
        for (const char* name : {"a.PNG", "b.webp", "c.HEIC", "사진.Tif", "notes.txt"}) {
            EXPECT_TRUE(WriteFileAt(pictures + "\\" + name, "x"));
        }
        EXPECT_TRUE(WriteFileAt(photo, "x"));
        EXPECT_TRUE(WriteFileAt(readme, "x"));
    }
    ~DropMaterial() {
        for (const char* name : {"a.PNG", "b.webp", "c.HEIC", "사진.Tif", "notes.txt"}) {
            DeleteFileW(Wide(pictures + "\\" + name).c_str());
        }
        RemoveDirectoryW(Wide(pictures).c_str());
    }
    // The folder's rows, in the order the file system lists its files.
    RowTexts FolderRows() const {
        RowTexts rows;
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW(Wide(pictures + "\\*").c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE) return rows;
        do {
            const std::string name = Narrow(entry.cFileName);
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != "notes.txt") {
                rows.emplace_back(pictures + "\\" + name, name);
            }
        } while (FindNextFileW(search, &entry));
        FindClose(search);
        return rows;
    }

    TemporaryFolder folder;
    std::string pictures = folder.File("图片 甲");
    std::string photo = folder.File("照片ABC.PNG");
    std::string readme = folder.File("README");
    std::string missing = folder.File("missing.png");
};

TEST(Win32Drops, WindowAndListTakeDroppedFiles) {
    TestWindow test;
    ASSERT_TRUE(test.created);
    for (HWND target : {test.window->hwnd(), test.window->fileListView()}) {
        EXPECT_TRUE(GetWindowLongW(target, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) << Narrow(ClassName(target));
    }
}

TEST(Win32Drops, DropsOnTheWindowAndOnTheListAddTheirRows) {
    TestWindow test;
    ASSERT_TRUE(test.created);
    const DropMaterial material;
    const std::vector<std::string> dropped = {material.photo, material.pictures, material.missing, material.readme};
    RowTexts once = {{material.photo, "照片abc.png"}};
    for (const auto& row : material.FolderRows()) once.push_back(row);
    once.emplace_back(material.readme, "readme");
    ASSERT_EQ(once.size(), 1u + 4u + 1u);

    RowTexts expected;
    for (HWND target : {test.window->hwnd(), test.window->fileListView()}) {
        PostMessageW(target, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(dropped)), 0);
        Pump();
        expected.insert(expected.end(), once.begin(), once.end());
        EXPECT_EQ(ListRows(test.window->fileListView()), expected) << Narrow(ClassName(target));
        EXPECT_EQ(Rows(test.window->fileList()), expected);
    }
}

TEST(Win32Drops, NoDropWhileADialogIsOpen) {
    const DropMaterial material;
    // The dialog is open while its answer is awaited; a drop comes meanwhile.
    class DroppingDialogs : public ui::FileDialogs {
    public:
        explicit DroppingDialogs(const std::string& path) : path_(path) {}
        std::vector<std::string> PickFiles(const std::string&, const std::string&) override {
            PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({path_})), 0);
            Pump();
            return {};
        }
        std::string BrowseForFolder(const std::string&) override {
            PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({path_})), 0);
            Pump();
            return {};
        }
        HWND window = nullptr;

    private:
        std::string path_;
    };
    auto dialogs = std::make_unique<DroppingDialogs>(material.photo);
    DroppingDialogs* seen = dialogs.get();
    TestWindow test(std::move(dialogs));
    ASSERT_TRUE(test.created);
    seen->window = test.window->hwnd();
    test.window->ToolbarClicked(0);
    test.window->ToolbarClicked(2);
    Pump();
    EXPECT_EQ(ListRows(test.window->fileListView()), RowTexts{});
    // Once the dialog has closed, a drop is taken.
    PostMessageW(test.window->hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({material.photo})), 0);
    Pump();
    EXPECT_EQ(ListRows(test.window->fileListView()), (RowTexts{{material.photo, "照片abc.png"}}));
}

struct ProgramWindowSearch {
    DWORD processId;
    HWND found;
};

// A named function, not a lambda: the callback must be stdcall on 32-bit
// Windows, and a lambda converts to a pointer of the default convention only.
BOOL CALLBACK FindProgramWindow(HWND window, LPARAM parameter) {
    auto& search = *reinterpret_cast<ProgramWindowSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search.processId || ClassName(window) != win32::kWindowClassName || !IsWindowVisible(window)) {
        return TRUE;
    }
    search.found = window;
    return FALSE;
}

// The program's own window, once it is shown.
HWND ProgramWindow(DWORD processId) {
    ProgramWindowSearch search{processId, nullptr};
    EnumWindows(FindProgramWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring ProgramPath() {
    wchar_t own[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    const std::wstring tests = std::wstring(own).substr(0, std::wstring(own).find_last_of(L'\\') + 1);
    wchar_t program[MAX_PATH] = {};
    GetFullPathNameW((tests + L"..\\..\\app\\win32\\imgbatch.exe").c_str(), MAX_PATH, program, nullptr);
    return program;
}

// Started from a folder of its own with a relative Chinese file, a folder
// whose name holds a blank, a missing path and a file without an extension,
// as a wide command line: the window opens with the rows the drop gives.
TEST(Win32Drops, ProgramStartedWithPathsShowsTheirRows) {
    const DropMaterial material;
    const std::wstring program = ProgramPath();
    ASSERT_NE(GetFileAttributesW(program.c_str()), INVALID_FILE_ATTRIBUTES) << Narrow(program);
    std::wstring commandLine = L"\"" + program + L"\" 照片ABC.PNG \"" + Wide(material.pictures) + L"\" \"" +
                               Wide(material.missing) + L"\" README";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               Wide(material.folder.path()).c_str(), &startup, &started));
    HWND window = nullptr;
    for (int tries = 0; tries < 300 && !window; ++tries) {
        window = ProgramWindow(started.dwProcessId);
        if (!window) Sleep(50);
    }
    RowTexts shown;
    if (window) shown = ListRows(FindWindowExW(window, nullptr, WC_LISTVIEWW, nullptr));
    if (window) PostMessageW(window, WM_CLOSE, 0, 0);
    const bool ended = WaitForSingleObject(started.hProcess, 20000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(started.hProcess, 1);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    ASSERT_TRUE(window) << "the program's window never showed";
    EXPECT_TRUE(ended);

    RowTexts expected = {{material.photo, "照片abc.png"}};  // the relative name joined to the folder it started in
    for (const auto& row : material.FolderRows()) expected.push_back(row);
    expected.emplace_back(material.readme, "readme");
    EXPECT_EQ(shown, expected);
}

}  // namespace

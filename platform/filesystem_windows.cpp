#include "platform/filesystem.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <vector>

#include "platform/wide_text.h"

namespace platform {

namespace {



bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// "C:" alone names the drive's current directory, not its root.
bool IsBareDrive(const std::string& path) {
    return path.size() == 2 && path[1] == ':';
}

}  // namespace

std::string NativePath(const std::string& path) {
    // No byte of a UTF-8 character other than "/" itself is 0x2F.
    std::string native = path;
    std::replace(native.begin(), native.end(), '/', '\\');
    return native;
}

std::string RunDirectory() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return ".";
        if (length < buffer.size()) {
            const std::string executable = Utf8FromWide({buffer.data(), length});
            const size_t separator = executable.find_last_of("\\/");
            if (separator == std::string::npos) return ".";
            // "C:\imgbatch.exe" lies in "C:": the caller adds the separator.
            return executable.substr(0, separator);
        }
        if (buffer.size() >= 32768) return ".";
        buffer.resize(buffer.size() * 2);
    }
}

// A Windows program's folder is the user's own (a portable folder): what it
// converts goes there, as it always has.
std::string OutputDirectory() {
    return RunDirectory();
}

bool ChangeDirectory(const std::string& path) {
    return SetCurrentDirectoryW(WideFromUtf8(IsBareDrive(path) ? path + kPathSeparator : path).c_str()) != 0;
}

// <windows.h> makes DeleteFile a macro (also for FILE_DISPOSITION_INFO's
// field below); here the name is our own function's.
#pragma push_macro("DeleteFile")
#undef DeleteFile
bool DeleteFile(const std::string& path) {
    return DeleteFileW(WideFromUtf8(path).c_str()) != 0;
}
#pragma pop_macro("DeleteFile")

bool IsRegularFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

bool IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool PathExists(const std::string& path) {
    return GetFileAttributesW(WideFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string AbsolutePath(const std::string& path) {
    // "C:\..." and "\\server\..." stand on their own; "C:a", "\a" and "a"
    // depend on the current directory (of the drive).
    const bool fromDriveRoot = path.size() >= 3 && path[1] == ':' && IsSeparator(path[2]);
    const bool network = path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
    if (path.empty() || fromDriveRoot || network) return path;
    const std::wstring relative = WideFromUtf8(path);
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetFullPathNameW(relative.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (length == 0) return path;
        if (length < buffer.size()) return Utf8FromWide({buffer.data(), length});
        buffer.resize(length);
    }
}

std::string FileNameKey(const std::string& name) {
    // Each UTF-16 unit upper-cased by the invariant table, without linguistic
    // rules: the one-to-one mapping NTFS and FAT compare names by, whatever
    // the user's locale.
    std::wstring wide = WideFromUtf8(name);
    if (wide.empty()) return name;
    const int length = int(wide.size());
    std::wstring upper(wide.size(), L'\0');
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.c_str(), length, upper.data(), length, nullptr,
                      nullptr, 0) != length) {
        return name;
    }
    return Utf8FromWide(upper);
}

std::string FileIdentity(const std::string& path) {
    // Opened for no access at all, shared every way: only its identity is asked.
    HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION information{};
        const bool known = GetFileInformationByHandle(file, &information) != 0;
        CloseHandle(file);
        if (known) {
            return "id:" + std::to_string(information.dwVolumeSerialNumber) + ":" +
                   std::to_string((uint64_t(information.nFileIndexHigh) << 32) | information.nFileIndexLow);
        }
    }
    return "path:" + FileNameKey(AbsolutePath(NativePath(path)));
}

uint64_t FreeSpaceAt(const std::string& directory) {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(WideFromUtf8(directory).c_str(), &available, nullptr, nullptr)) return UINT64_MAX;
    return available.QuadPart;
}

unsigned RowsWithinOpenFileLimit() {
    // Handles are limited only by memory (some sixteen million a process).
    return UINT_MAX;
}

std::string FileNameOfPath(const std::string& path) {
    const size_t separator = path.find_last_of("\\/:");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string DirectoryOfPath(const std::string& path) {
    const size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos) return IsBareDrive(path.substr(0, 2)) ? path.substr(0, 2) : ".";
    // A root keeps its separator: "\" and "C:\".
    if (separator == 0 || (separator == 2 && path[1] == ':')) return path.substr(0, separator + 1);
    return path.substr(0, separator);
}

struct DirectoryEnumeration::State {
    HANDLE search = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW entry{};
    bool pending = false;  // `entry` holds a result not yet looked at
};

DirectoryEnumeration::DirectoryEnumeration(const std::string& folder) : state_(std::make_unique<State>()) {
    std::string pattern = folder;
    if (!pattern.empty() && !IsSeparator(pattern.back())) pattern += kPathSeparator;
    pattern += '*';
    state_->search = FindFirstFileExW(WideFromUtf8(pattern).c_str(), FindExInfoBasic, &state_->entry, FindExSearchNameMatch,
                                      nullptr, FIND_FIRST_EX_LARGE_FETCH);
    state_->pending = state_->search != INVALID_HANDLE_VALUE;
}

DirectoryEnumeration::~DirectoryEnumeration() {
    if (state_->search != INVALID_HANDLE_VALUE) FindClose(state_->search);
}

std::string DirectoryEnumeration::Next() {
    while (state_->pending) {
        const WIN32_FIND_DATAW entry = state_->entry;
        state_->pending = FindNextFileW(state_->search, &state_->entry) != 0;
        // Folders, and reparse points to folders (junctions, folder links),
        // carry the directory attribute; hidden and system files are kept.
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::string name = Utf8FromWide(entry.cFileName);
        if (!name.empty()) return name;
    }
    return {};
}

MappedFile::~MappedFile() {
    Close();
}

// Windows maps every file, as before; the buffer is a Linux measure.
bool MappedFile::Open(const std::string& path, ReadBuffer* /*buffer*/) {
    Close();
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open at all; a pipe
    // or a device opens without waiting and is refused by its type.
    HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !GetFileSizeEx(file, &size) ||
        size.QuadPart < 0 || uint64_t(size.QuadPart) > SIZE_MAX) {
        CloseHandle(file);
        return false;
    }
    size_ = static_cast<size_t>(size.QuadPart);
    if (size_ == 0) {
        // A mapping of an empty file cannot be made.
        CloseHandle(file);
        static const uint8_t kEmpty = 0;
        data_ = &kEmpty;
        return true;
    }
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    CloseHandle(file);
    if (!mapping) {
        size_ = 0;
        return false;
    }
    // The view keeps the mapping and the file alive on its own.
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    CloseHandle(mapping);
    if (!view) {
        size_ = 0;
        return false;
    }
    data_ = static_cast<const uint8_t*>(view);
    mapped_ = true;
    return true;
}

void MappedFile::Close() {
    if (mapped_) UnmapViewOfFile(data_);
    data_ = nullptr;
    size_ = 0;
    mapped_ = false;
}

namespace {

std::atomic<unsigned> temporaryCounter{0};

bool SetDeleteDisposition(HANDLE file, bool deleteOnClose) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleteOnClose ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Replaces `finalPath` by the open file, by handle, so the file never has to
// be closed (and lose its delete disposition) before it is in place.
bool RenameByHandle(HANDLE file, const std::wstring& finalPath) {
    const size_t nameBytes = finalPath.size() * sizeof(wchar_t);
    std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::copy(finalPath.begin(), finalPath.end(), rename->FileName);
    return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != 0;
}

// Windows will not replace a read-only file, nor one that another program
// holds open without sharing it; Wine would, so the same questions are asked
// first and both systems answer alike.
bool RefusesReplacement(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (attributes & FILE_ATTRIBUTE_READONLY) return true;
    HANDLE existing = CreateFileW(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        CloseHandle(existing);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// The temporary file is hidden while it is written; its final name is not.
bool ClearHidden(HANDLE file) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

// The full path, so that a rename by handle needs no directory handle.
std::wstring FullPath(const std::wstring& path) {
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return {};
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return {};
    full.resize(length);
    return full;
}

}  // namespace

void SimulateTemporaryFileRefusals(bool, bool) {}

int RemoveStaleTemporaryFiles(const std::string& directory) {
    std::wstring folder = WideFromUtf8(directory);
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L".imgbatch-*.part").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int removed = 0;
    do {
        const std::wstring name = found.cFileName;
        // ".imgbatch-<pid>-<n>.part": the process id between the first two dashes.
        const size_t first = name.find(L'-');
        const size_t second = first == std::wstring::npos ? std::wstring::npos : name.find(L'-', first + 1);
        if (second == std::wstring::npos || second == first + 1 || second - first > 11) continue;
        const std::wstring digits = name.substr(first + 1, second - first - 1);
        if (digits.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
        DWORD owner = 0;
        for (const wchar_t digit : digits) owner = owner * 10 + DWORD(digit - L'0');
        if (owner != GetCurrentProcessId()) {
            // A process that still runs may be writing it.
            if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, owner)) {
                const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
                CloseHandle(process);
                if (running) continue;
            } else if (GetLastError() != ERROR_INVALID_PARAMETER) {
                continue;
            }
        }
        // One still held open for deletion is refused and goes by itself.
        if (DeleteFileW((folder + name).c_str())) ++removed;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return removed;
}

AtomicOutputFile::~AtomicOutputFile() {
    Discard();
}

// The handle stays open, since closing it would delete the file; Windows
// gives a process far more handles than rows are ever written ahead.
bool AtomicOutputFile::Close() {
    return handle_ != nullptr;
}

bool AtomicOutputFile::IsOpen() const {
    return handle_ != nullptr;
}

bool AtomicOutputFile::Open(const std::string& finalPath) {
    Discard();
    finalPath_ = finalPath;
    std::string directory = DirectoryOfPath(finalPath);
    if (!IsSeparator(directory.back())) directory += kPathSeparator;
    temporaryPath_ = directory + ".imgbatch-" + std::to_string(GetCurrentProcessId()) + "-" +
                     std::to_string(temporaryCounter++) + ".part";
    HANDLE file = CreateFileW(WideFromUtf8(temporaryPath_).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        temporaryPath_.clear();
        return false;
    }
    handle_ = file;
    // Marked for deletion at once: if the process dies before Commit, the
    // system removes the file when it closes the handle.
    deleteOnClose_ = SetDeleteDisposition(file, true);
    return true;
}

bool AtomicOutputFile::Write(const void* bytes, size_t count) {
    if (!handle_) return false;
    const auto* cursor = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        const DWORD chunk = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
        DWORD written = 0;
        if (!WriteFile(handle_, cursor, chunk, &written, nullptr) || written == 0) return false;
        cursor += written;
        count -= written;
    }
    return true;
}

bool AtomicOutputFile::Commit() {
    if (!handle_) return false;
    HANDLE file = handle_;
    const std::wstring finalPath = FullPath(WideFromUtf8(finalPath_));
    // Everything that may refuse comes first, so that the file is without its
    // delete disposition only from the one call before the rename to the rename.
    bool placed = !finalPath.empty() && !RefusesReplacement(finalPath) && ClearHidden(file) &&
                  (!deleteOnClose_ || SetDeleteDisposition(file, false));
    if (placed) {
        placed = RenameByHandle(file, finalPath);
        // A refused rename (the old file gone with its folder, or taken in
        // the meantime) leaves the temporary file to be removed here.
        if (!placed) deleteOnClose_ = SetDeleteDisposition(file, true);
    }
    CloseHandle(file);
    handle_ = nullptr;
    if (!placed && !deleteOnClose_) DeleteFileW(WideFromUtf8(temporaryPath_).c_str());
    temporaryPath_.clear();
    return placed;
}

void AtomicOutputFile::Discard() {
    if (handle_) {
        CloseHandle(handle_);
        handle_ = nullptr;
        if (!deleteOnClose_) DeleteFileW(WideFromUtf8(temporaryPath_).c_str());
    }
    temporaryPath_.clear();
}

}  // namespace platform

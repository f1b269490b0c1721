// Helpers of the Windows-only tests: files made and read through the wide
// calls, so that names outside the ANSI code page work as they do in the program.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "platform/wide_text.h"

namespace windows_support {

inline std::wstring Wide(const std::string& text) {
    return platform::WideFromUtf8(text);
}

inline bool WriteFileAt(const std::string& path, const std::string& bytes) {
    HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(file);
    return ok;
}

inline bool WriteFileAt(const std::string& path, const std::vector<uint8_t>& bytes) {
    return WriteFileAt(path, std::string(bytes.begin(), bytes.end()));
}

inline std::vector<uint8_t> ReadFileAt(const std::string& path) {
    platform::MappedFile file;
    if (!file.Open(path)) return {};
    return std::vector<uint8_t>(file.data(), file.data() + file.size());
}

inline bool ExistsAt(const std::string& path) {
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The folder's entries, sorted by their bytes.
inline std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    platform::DirectoryEnumeration entries(folder);
    for (std::string name = entries.Next(); !name.empty(); name = entries.Next()) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace windows_support

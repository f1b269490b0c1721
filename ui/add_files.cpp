#include "ui/add_files.h"

#include "platform/filesystem.h"
#include "platform/text.h"

namespace ui {

namespace {

// The text after the last `separator`, found character by character so that
// the second byte of a two-byte character is never taken for it, then lower-cased.
std::string TextAfterLast(const std::string& text, char separator) {
    const long position = platform::FindBackward(text, std::string_view(&separator, 1));
    const long length = static_cast<long>(text.size());
    const std::string tail = position == -1 ? text : platform::RightBytes(text, length - position);
    return platform::LowerAscii(tail);
}

constexpr const char* kFolderExtensions[] = {"bmp", "jpg", "gif", "png", "ico"};

}  // namespace

std::string NameFromPath(const std::string& path) {
    return TextAfterLast(path, platform::kPathSeparator);
}

std::string ExtensionOf(const std::string& name) {
    return TextAfterLast(name, '.');
}

void AddFiles(conversion::FileList& list, FileDialogs& dialogs) {
    for (const std::string& path : dialogs.PickFiles(kOpenFilesTitle, kFileFilter)) {
        list.AppendRow(path, NameFromPath(path));
    }
}

void AddFolder(conversion::FileList& list, FileDialogs& dialogs) {
    const std::string folder = dialogs.BrowseForFolder(kFolderPrompt);
    if (folder.empty()) return;
    AddFolderEntries(list, folder);
}

void AddFolderEntries(conversion::FileList& list, std::string folder) {
    // The test looks at the last byte, not the last character.
    if (folder.empty() || folder.back() != platform::kPathSeparator) folder += platform::kPathSeparator;
    platform::DirectoryEnumeration entries(folder);
    for (std::string name = entries.Next(); !name.empty(); name = entries.Next()) {
        const std::string extension = ExtensionOf(name);
        for (const char* wanted : kFolderExtensions) {
            if (extension == wanted) {
                list.AppendRow(folder + name, name);
                break;
            }
        }
    }
}

}  // namespace ui

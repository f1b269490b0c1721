/*
 * Turns picked, browsed, dropped or command-line paths into rows of a FileList. A single file is
 * taken whatever its extension, under a lower-cased name; a folder, however it arrives, ends in
 * AppendFolderRows, which filters by extension and keeps each name's case. StartPaths only
 * prepares paths and adds no rows. No state is kept between calls: the list and the dialogs belong
 * to the caller.
 */
#include "ui/add_files.h"

#include <iterator>
#include <utility>

#include "platform/filesystem.h"
#include "platform/listing_order.h"
#include "platform/text.h"

namespace ui {

namespace {

// The text after the last `separator`, found character by character so that
// the second byte of a two-byte character is never taken for it, then lower-cased.
std::string TextAfterLast(const std::string& text, char separator) {
    // -1 means no separator: the whole text is then the result, so NameFromPath gives a bare file
    // name back, lower-cased.
    const long position = platform::FindBackward(text, std::string_view(&separator, 1));
    const long length = static_cast<long>(text.size());
    const std::string tail = position == -1 ? text : platform::RightBytes(text, length - position);
    return platform::LowerAscii(tail);
}

// The rows of the files directly inside `folder` whose extension is one of
// kReaderExtensions.
void AppendFolderRows(conversion::FileList& list, std::string folder) {
    // The test looks at the last byte, not the last character.
    if (folder.empty() || folder.back() != platform::kPathSeparator) folder += platform::kPathSeparator;
    std::vector<std::string> names;
    {
        platform::DirectoryEnumeration entries(folder);
        for (std::string name = entries.Next(); !name.empty(); name = entries.Next()) {
            const std::string extension = ExtensionOf(name);
            for (const char* known : kReaderExtensions) {
                if (extension == known) {
                    // The move leaves `name` unspecified, which is harmless: the break ends the
                    // search and the outer loop assigns it anew before testing it.
                    names.push_back(std::move(name));
                    break;
                }
            }
        }
    }
    // Sorted before any row is added, as the rows go into the list in the order of `names`.
    platform::PutInListingOrder(names);
    for (const std::string& name : names) list.AppendRow(folder + name, name);
}

}  // namespace

// With "/" as separator, "/a/b/out" gives "/a/b"; "/out" gives nothing, its only separator being
// at 0.
std::string DialogStartFolder(const std::string& programDirectory, const std::string& outputDirectory) {
    if (outputDirectory.empty() || outputDirectory == programDirectory) return {};
    const size_t separator = outputDirectory.find_last_of(platform::kPathSeparator);
    if (separator == std::string::npos || separator == 0) return {};
    return outputDirectory.substr(0, separator);
}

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
    AppendFolderRows(list, std::move(folder));
}

// Paths are neither sorted nor compared with each other here; only the names inside a folder are
// put in order.
void AddDroppedPaths(conversion::FileList& list, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (platform::IsRegularFile(path)) {
            list.AppendRow(path, NameFromPath(path));
        } else if (platform::IsFolder(path)) {
            AppendFolderRows(list, path);
        }
    }
}

std::vector<std::string> StartPaths(const std::vector<std::string>& arguments) {
    std::vector<std::string> paths;
    // Starts at 1 to skip the program's name; empty arguments are dropped before they can be made
    // absolute.
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].empty()) paths.push_back(platform::AbsolutePath(platform::NativePath(arguments[i])));
    }
    return paths;
}

}  // namespace ui

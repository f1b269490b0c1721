// The two commands that fill the work list, on seams that stand for the
// platform's dialogs so that they run without a window.
#pragma once

#include <string>
#include <vector>

#include "conversion/file_list.h"

namespace ui {

inline constexpr char kOpenFilesTitle[] = "打开单个或多个文件";
inline constexpr char kFileFilter[] =
    "图片文件|*.bmp;*.jpg;*.gif;*.png;*.ico|BMP文件|*.bmp|JPG文件|*.jpg|GIF文件|*.gif|PNG文件|*.png|ICO文件|*.ico|";
inline constexpr char kFolderPrompt[] = "请选择目录";

// The open-file dialog and the folder browser.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The chosen files' full paths in the dialog's order; empty on cancel.
    virtual std::vector<std::string> PickFiles(const std::string& title, const std::string& filter) = 0;
    // The chosen folder's path; empty on cancel.
    virtual std::string BrowseForFolder(const std::string& prompt) = 0;
};

// The text after the last path separator, lower-cased.
std::string NameFromPath(const std::string& path);
// The text after the last ".", lower-cased.
std::string ExtensionOf(const std::string& name);

void AddFiles(conversion::FileList& list, FileDialogs& dialogs);
void AddFolder(conversion::FileList& list, FileDialogs& dialogs);
// The rows AddFolder makes for `folder`, without asking for it.
void AddFolderEntries(conversion::FileList& list, std::string folder);

}  // namespace ui

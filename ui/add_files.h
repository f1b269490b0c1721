// The commands that fill the work list: the two dialog commands, on seams
// that stand for the platform's dialogs so that they run without a window,
// and the one for paths dropped onto a window or named on its command line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "conversion/file_list.h"

namespace ui {

inline constexpr char kOpenFilesTitle[] = "打开单个或多个文件";
// The six entries of old first, the first preselected; then every extension
// of kReaderExtensions, in its order, and every file.
inline constexpr char kFileFilter[] =
    "图片文件|*.bmp;*.jpg;*.gif;*.png;*.ico|BMP文件|*.bmp|JPG文件|*.jpg|GIF文件|*.gif|PNG文件|*.png|ICO文件|*.ico|"
    "所有图片文件|*.bmp;*.jpg;*.gif;*.png;*.ico;*.jpeg;*.jpe;*.jfif;*.tif;*.tiff;*.tga;*.pcx;*.wbmp;*.wmf;"
    "*.jp2;*.j2k;*.j2c;*.jpc;*.pgx;*.pnm;*.pbm;*.pgm;*.ppm;*.pam;*.ras;*.mif;*.webp;*.heic;*.heif;*.hif;*.avif;*.jxl|"
    "所有文件|*.*|";
inline constexpr char kFolderPrompt[] = "请选择目录";

// Every file-name extension of a format the readers know, lower-cased: the
// files the folder command, a dropped folder and a folder on the command
// line take, and the open dialog's "所有图片文件".
inline constexpr const char* kReaderExtensions[] = {
    "bmp",  "jpg",  "gif",  "png",  "ico",                  // the five of the first filter entry
    "jpeg", "jpe",  "jfif", "tif",  "tiff", "tga",  "pcx",  "wbmp", "wmf",
    "jp2",  "j2k",  "j2c",  "jpc",  "pgx",                  // JPEG 2000 files and code streams, PGX
    "pnm",  "pbm",  "pgm",  "ppm",  "pam",  "ras",  "mif",  // PNM, Sun raster, MIF
    "webp", "heic", "heif", "hif",  "avif", "jxl",
};

// The open-file dialog and the folder browser.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The chosen files' full paths in the dialog's order; empty on cancel.
    virtual std::vector<std::string> PickFiles(const std::string& title, const std::string& filter) = 0;
    // The chosen folder's path; empty on cancel.
    virtual std::string BrowseForFolder(const std::string& prompt) = 0;
};

// Where the dialogs start on Linux: the user's pictures folder (the output
// folder's parent) when the program's own folder is not the output folder,
// as for an installed program; empty otherwise, for the dialogs' own start.
std::string DialogStartFolder(const std::string& programDirectory, const std::string& outputDirectory);

// The text after the last path separator, lower-cased.
std::string NameFromPath(const std::string& path);
// The text after the last ".", lower-cased.
std::string ExtensionOf(const std::string& name);

void AddFiles(conversion::FileList& list, FileDialogs& dialogs);
void AddFolder(conversion::FileList& list, FileDialogs& dialogs);
// The rows AddFolder makes for `folder`, without asking for it: the files
// directly inside it whose extension is one of kReaderExtensions, names as
// found, in the listing order of platform::PutInListingOrder.
void AddFolderEntries(conversion::FileList& list, std::string folder);

// Paths dropped onto the window, in the order given: a file gets the row
// AddFiles gives a chosen file (its extension is not looked at), a folder
// the rows AddFolder gives it, and anything else (a missing path, a device)
// nothing.
void AddDroppedPaths(conversion::FileList& list, const std::vector<std::string>& paths);

// The paths the window program is started with: its arguments after its own
// name, each in the system's form and made absolute, since start-up then
// moves the current directory to the program's.
std::vector<std::string> StartPaths(const std::vector<std::string>& arguments);

}  // namespace ui

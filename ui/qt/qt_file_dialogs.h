// The real open-file dialog (Qt's file dialog) and folder browser (our own
// FolderDialog).
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "ui/add_files.h"

class QWidget;
class QFileDialog;

namespace ui {

// Turns a filter text of "label|patterns|label|patterns|..." (patterns
// separated by ";") into Qt's "label (pattern pattern)" entries, in order.
// The user's pictures folder for an installed program, else empty.
QString InstalledStartFolder();

QStringList QtFilterEntries(const std::string& filterText);

// A file size as the dialogs show it, in Chinese units.
QString ChineseDataSize(qint64 bytes);

class QtFileDialogs : public FileDialogs {
public:
    // The open-file dialog starts in the current directory (the program's
    // own) and afterwards in the folder files were last picked from.
    explicit QtFileDialogs(QWidget* owner = nullptr);

    std::vector<std::string> PickFiles(const std::string& title, const std::string& filter) override;
    std::string BrowseForFolder(const std::string& prompt) override;

    // The folder the next open-file dialog starts in.
    const QString& openFilesFolder() const { return openFilesFolder_; }

    // The open-file dialog as it is shown, for a caller that drives it itself.
    static void SetUpOpenFiles(QFileDialog& dialog, const std::string& title, const std::string& filter,
                               const QString& startFolder);

private:
    QWidget* owner_;
    QString openFilesFolder_;
};

}  // namespace ui

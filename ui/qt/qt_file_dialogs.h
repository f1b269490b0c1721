// The real open-file dialog and folder browser, on Qt's file dialog.
#pragma once

#include <QStringList>
#include <string>
#include <vector>

#include "ui/add_files.h"

class QWidget;
class QFileDialog;

namespace ui {

// Turns a filter text of "label|patterns|label|patterns|..." (patterns
// separated by ";") into Qt's "label (pattern pattern)" entries, in order.
QStringList QtFilterEntries(const std::string& filterText);

class QtFileDialogs : public FileDialogs {
public:
    explicit QtFileDialogs(QWidget* owner = nullptr) : owner_(owner) {}

    std::vector<std::string> PickFiles(const std::string& title, const std::string& filter) override;
    std::string BrowseForFolder(const std::string& prompt) override;

    // The dialogs as they are shown, for a caller that drives them itself.
    static void SetUpOpenFiles(QFileDialog& dialog, const std::string& title, const std::string& filter);
    static void SetUpFolderBrowser(QFileDialog& dialog, const std::string& prompt);

private:
    QWidget* owner_;
};

}  // namespace ui

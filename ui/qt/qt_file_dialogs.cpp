#include "ui/qt/qt_file_dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QStandardPaths>

namespace ui {

namespace {

// Paths leave Qt as the file system's own bytes.
std::string PathBytes(const QString& path) {
    return QFile::encodeName(QDir::toNativeSeparators(path)).toStdString();
}

}  // namespace

QStringList QtFilterEntries(const std::string& filterText) {
    const QStringList parts = QString::fromStdString(filterText).split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& label = parts[i];
        if (label.isEmpty()) continue;
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        entries << label + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return entries;
}

void QtFileDialogs::SetUpOpenFiles(QFileDialog& dialog, const std::string& title, const std::string& filter) {
    dialog.setWindowTitle(QString::fromStdString(title));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Existing files only, several at once; the dialog refuses other names itself.
    dialog.setFileMode(QFileDialog::ExistingFiles);
    const QStringList entries = QtFilterEntries(filter);
    dialog.setNameFilters(entries);
    if (!entries.isEmpty()) dialog.selectNameFilter(entries.front());
    // Pattern matching ignores letter case, as the file types of the filter do.
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
}

void QtFileDialogs::SetUpFolderBrowser(QFileDialog& dialog, const std::string& prompt) {
    const QString text = QString::fromStdString(prompt);
    dialog.setWindowTitle(text);
    // The prompt stands above the folder view, where the dialog names the current folder.
    dialog.setLabelText(QFileDialog::LookIn, text);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::ReadOnly, true);  // no new-folder button
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    dialog.setDirectory(QDir(desktop).exists() ? desktop : QDir::homePath());
}

std::vector<std::string> QtFileDialogs::PickFiles(const std::string& title, const std::string& filter) {
    QFileDialog dialog(owner_);
    SetUpOpenFiles(dialog, title, filter);
    std::vector<std::string> paths;
    if (dialog.exec() != QDialog::Accepted) return paths;
    // Every chosen file, however many: there is no answer buffer to overflow.
    const QStringList chosen = dialog.selectedFiles();
    paths.reserve(static_cast<size_t>(chosen.size()));
    for (const QString& path : chosen) paths.push_back(PathBytes(path));
    return paths;
}

std::string QtFileDialogs::BrowseForFolder(const std::string& prompt) {
    QFileDialog dialog(owner_);
    SetUpFolderBrowser(dialog, prompt);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return {};
    return PathBytes(chosen.front());
}

}  // namespace ui

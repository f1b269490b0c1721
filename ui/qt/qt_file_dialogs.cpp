#include "ui/qt/qt_file_dialogs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QTreeView>
#include <iterator>

#include "platform/filesystem.h"
#include "ui/add_files.h"
#include "ui/qt/folder_dialog.h"

namespace ui {

namespace {

// Paths leave Qt as the file system's own bytes.
std::string PathBytes(const QString& path) {
    return QFile::encodeName(QDir::toNativeSeparators(path)).toStdString();
}

// Qt's file model writes sizes and dates in the process's system locale
// (English units and month names here); the dialog shows them in the
// program's Chinese one.
class ChineseDetails : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || !index.isValid()) return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        switch (index.column()) {
            case 1:
                return files->isDir(source) ? QString() : ChineseDataSize(files->size(source));
            case 3:
                return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
            default:
                return QIdentityProxyModel::data(index, role);
        }
    }
};

}  // namespace

QStringList QtFilterEntries(const std::string& filterText) {
    const QStringList parts = QString::fromStdString(filterText).split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& label = parts[i];
        if (label.isEmpty()) continue;
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // "*.*" is every file on Windows; Qt's pattern would want a dot in the name.
        for (QString& pattern : patterns) {
            if (pattern == QStringLiteral("*.*")) pattern = QStringLiteral("*");
        }
        entries << label + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return entries;
}

QString ChineseDataSize(qint64 bytes) {
    static const char* const units[] = {"字节", "KB", "MB", "GB", "TB"};
    if (bytes < 1024) return QLocale().toString(bytes) + QLatin1Char(' ') + QString::fromUtf8(units[0]);
    double amount = static_cast<double>(bytes);
    int unit = 0;
    while (amount >= 1024 && unit + 1 < int(std::size(units))) {
        amount /= 1024;
        ++unit;
    }
    return QLocale().toString(amount, 'f', 1) + QLatin1Char(' ') + QString::fromUtf8(units[unit]);
}

QString InstalledStartFolder() {
    const std::string folder = DialogStartFolder(platform::RunDirectory(), platform::OutputDirectory());
    if (folder.empty() || !QDir(QFile::decodeName(QByteArray::fromStdString(folder))).exists()) return {};
    return QFile::decodeName(QByteArray::fromStdString(folder));
}

// An installed program starts in the user's pictures folder; a portable
// copy in its own folder, the current one.
QtFileDialogs::QtFileDialogs(QWidget* owner) : owner_(owner), openFilesFolder_(InstalledStartFolder()) {
    if (openFilesFolder_.isEmpty()) openFilesFolder_ = QDir::currentPath();
}

void QtFileDialogs::SetUpOpenFiles(QFileDialog& dialog, const std::string& title, const std::string& filter,
                                   const QString& startFolder) {
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setProxyModel(new ChineseDetails(&dialog));
    dialog.setWindowTitle(QString::fromStdString(title));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Existing files only, several at once; the dialog refuses other names itself.
    dialog.setFileMode(QFileDialog::ExistingFiles);
    // The type box shows the labels alone; the patterns still govern the listing.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    const QStringList entries = QtFilterEntries(filter);
    dialog.setNameFilters(entries);
    if (!entries.isEmpty()) dialog.selectNameFilter(entries.front());
    // Pattern matching ignores letter case, as the file types of the filter do.
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    // Given explicitly: Qt's own default is whatever folder its last dialog,
    // accepted or not, was showing.
    dialog.setDirectory(startFolder);
    // Size, type and date as wide as what they show ("2026/12/17 05:06",
    // "PNG 图像"); Qt's fixed widths cut them.
    if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        for (int column = 1; column < details->header()->count(); ++column) {
            details->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        }
    }
}

std::vector<std::string> QtFileDialogs::PickFiles(const std::string& title, const std::string& filter) {
    QFileDialog dialog(owner_);
    SetUpOpenFiles(dialog, title, filter, openFilesFolder_);
    std::vector<std::string> paths;
    if (dialog.exec() != QDialog::Accepted) return paths;
    // Every chosen file, however many: there is no answer buffer to overflow.
    const QStringList chosen = dialog.selectedFiles();
    if (!chosen.isEmpty()) openFilesFolder_ = QFileInfo(chosen.front()).absolutePath();
    paths.reserve(static_cast<size_t>(chosen.size()));
    for (const QString& path : chosen) paths.push_back(PathBytes(path));
    return paths;
}

std::string QtFileDialogs::BrowseForFolder(const std::string& prompt) {
    FolderDialog dialog(QString::fromStdString(prompt), owner_);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QString chosen = dialog.ChosenFolder();
    return chosen.isEmpty() ? std::string() : PathBytes(chosen);
}

}  // namespace ui

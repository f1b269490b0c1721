/*
 * Builds a modal folder chooser whose tree fills in while it is already open. The constructor
 * wires model, tree and buttons, then chooses a start folder; the tree's current index is from
 * then on the only record of the choice, enabling OK and read by ChosenFolder. As folders load,
 * the view keeps scrolling back to that index until eventFilter sees the user act and ends this
 * for good.
 */
#include "ui/qt/folder_dialog.h"

#include "ui/qt/qt_file_dialogs.h"

#include <QDir>
#include <QEvent>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTreeView>
#include <QVBoxLayout>

namespace ui {

FolderDialog::FolderDialog(const QString& prompt, QWidget* owner) : QDialog(owner) {
    setWindowTitle(QString::fromUtf8(kFolderBrowserTitle));
    // CustomizeWindowHint turns off the default title-bar hints, so the title and the close button
    // have to be asked for by name.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) &
                   ~Qt::WindowContextHelpButtonHint);
    setModal(true);

    prompt_ = new QLabel(prompt, this);
    // As plain text, a prompt containing "<" or "&" is shown as it stands and not read as markup.
    prompt_->setTextFormat(Qt::PlainText);
    prompt_->setWordWrap(true);

    // The whole file system from its root, folders only (links to folders
    // too); the tree changes nothing on disk.
    folders_ = new QFileSystemModel(this);
    folders_->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
    folders_->setReadOnly(true);
    folders_->setRootPath(QString());

    tree_ = new QTreeView(this);
    tree_->setModel(folders_);
    tree_->setHeaderHidden(true);
    // Column 0 holds the folder names; the model's other columns (size, type, date) are hidden.
    for (int column = 1; column < folders_->columnCount(); ++column) tree_->hideColumn(column);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setDragEnabled(false);
    tree_->setAcceptDrops(false);
    tree_->setUniformRowHeights(true);

    // The folders load after the dialog opens, and each one loaded or sorted
    // above the chosen folder pushes it further down, out of view.
    const auto keepInView = [this] {
        if (keepChosenInView_ && tree_->currentIndex().isValid()) tree_->scrollTo(tree_->currentIndex());
    };
    connect(folders_, &QFileSystemModel::directoryLoaded, this, keepInView);
    connect(folders_, &QAbstractItemModel::rowsInserted, this, keepInView);
    connect(folders_, &QAbstractItemModel::layoutChanged, this, keepInView);
    // Three objects are watched because input reaches them separately: keys go to the tree, clicks
    // and the wheel over the rows to its viewport, and a drag of the scroll bar to the bar itself.
    for (QObject* part : {static_cast<QObject*>(tree_), static_cast<QObject*>(tree_->viewport()),
                          static_cast<QObject*>(tree_->verticalScrollBar())}) {
        part->installEventFilter(this);
    }

    okButton_ = new QPushButton(QStringLiteral("确定"), this);
    cancelButton_ = new QPushButton(QStringLiteral("取消"), this);
    okButton_->setDefault(true);
    okButton_->setEnabled(false);
    connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    // Must come after setModel, which gives the tree a new selection model; a connection to an
    // earlier one would miss the changes.
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { okButton_->setEnabled(current.isValid()); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton_);
    buttons->addWidget(cancelButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt_);
    layout->addWidget(tree_, 1);
    layout->addLayout(buttons);
    resize(320, 380);

    // Comes last: it needs the model and the tree, and the change of current index it causes is
    // what first enables OK.
    ChooseFolder(StartFolder());
}

QString FolderDialog::StartFolder() {
    const QString pictures = InstalledStartFolder();
    if (!pictures.isEmpty()) return pictures;
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return QDir(desktop).exists() ? desktop : QDir::homePath();
}

// A path the model cannot resolve leaves the present choice alone. Otherwise the folders above it
// are opened from the nearest upward: for "/a/b/c" these are "/a/b", "/a" and "/", while "c"
// itself stays closed.
void FolderDialog::ChooseFolder(const QString& path) {
    const QModelIndex folder = folders_->index(QDir(path).absolutePath());
    if (!folder.isValid()) return;
    for (QModelIndex above = folder.parent(); above.isValid(); above = above.parent()) tree_->expand(above);
    tree_->setCurrentIndex(folder);
    tree_->scrollTo(folder);
}

// Only notes that the user acted; the event still goes on to its target, as the base class's
// answer is returned. Scrolling done by the code itself sends none of these three events, so it
// does not clear the flag.
bool FolderDialog::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
        case QEvent::KeyPress:
            keepChosenInView_ = false;
            break;
        default:
            break;
    }
    return QDialog::eventFilter(watched, event);
}

// Does not tell OK from Cancel: the index stays set either way, so callers check the result of
// exec() first, as BrowseForFolder does.
QString FolderDialog::ChosenFolder() const {
    const QModelIndex current = tree_->currentIndex();
    return current.isValid() ? folders_->filePath(current) : QString();
}

}  // namespace ui

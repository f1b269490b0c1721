#include "app/window/file_list_model.h"

#include <QStringDecoder>

#include "ui/window_run.h"

namespace window {

namespace {

const char* const kHeaders[conversion::FileList::kColumnCount] = {"文件路径", "文件名", "处理结果"};

// A cell's bytes as text. Names are UTF-8 here; a name that is not (copied
// from a Chinese Windows disk, unpacked from an old archive) is most likely
// in the Windows system's code page, 936, and is shown as that system would
// show it when it reads as GBK. Anything else keeps the replacement marks.
QString ShownText(const std::string& bytes) {
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(view);
    if (!utf8.hasError()) return text;
    QStringDecoder gbk("GBK", QStringDecoder::Flag::Stateless);
    if (gbk.isValid()) {
        const QString chinese = gbk(view);
        if (!gbk.hasError()) return chinese;
    }
    return text;
}

}  // namespace

FileListModel::FileListModel(conversion::FileList& list, QObject* parent)
    : QAbstractTableModel(parent), list_(list), shownRowCount_(list.RowCount()) {
    list_.SetObserver(this);
}

FileListModel::~FileListModel() {
    list_.SetObserver(nullptr);
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shownRowCount_;
}

int FileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : conversion::FileList::kColumnCount;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return ShownText(list_.GetCell(index.row(), index.column()));
    // Where a row's file went, or why it did not; its source while it has no result.
    if (role == Qt::ToolTipRole) return ShownText(ui::RowTooltip(list_, index.row()));
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= conversion::FileList::kColumnCount) return {};
    if (role == Qt::DisplayRole) return QString::fromUtf8(kHeaders[section]);
    return {};
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    // Selectable and enabled only: no editing in place, no check boxes, no dragging.
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void FileListModel::RowAppended(int row) {
    changing_ = true;
    beginInsertRows({}, row, row);
    shownRowCount_ = list_.RowCount();
    endInsertRows();
    changing_ = false;
    emit RowsChanged();
}

void FileListModel::CellChanged(int row, int column) {
    const QModelIndex cell = index(row, column);
    emit dataChanged(cell, cell, {Qt::DisplayRole});
}

void FileListModel::RowDeleted(int row) {
    changing_ = true;
    beginRemoveRows({}, row, row);
    shownRowCount_ = list_.RowCount();
    endRemoveRows();
    changing_ = false;
    emit RowsChanged();
}

void FileListModel::AllRowsDeleted() {
    changing_ = true;
    beginResetModel();
    shownRowCount_ = list_.RowCount();
    endResetModel();
    changing_ = false;
    emit RowsChanged();
}

}  // namespace window

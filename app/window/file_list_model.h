// The file list control's rows: a read-only table model over the window's
// FileList, told of every change by the list itself.
#pragma once

#include <QAbstractTableModel>

#include "conversion/file_list.h"

namespace window {

class FileListModel : public QAbstractTableModel, public conversion::FileListObserver {
    Q_OBJECT
public:
    explicit FileListModel(conversion::FileList& list, QObject* parent = nullptr);
    ~FileListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The list has already changed when it reports; the model tells Qt after
    // the fact, which is what views rely on as long as the row count they
    // read moves only inside the begin/end pairs.
    void RowAppended(int row) override;
    void CellChanged(int row, int column) override;
    void RowDeleted(int row) override;
    void AllRowsDeleted() override;

    // True while Qt is being told of a change: the view's selection is then
    // in flux and says nothing about the user's choice.
    bool changing() const { return changing_; }

signals:
    // After any change of the rows, so that the view can show the list's selection again.
    void RowsChanged();

private:
    conversion::FileList& list_;
    int shownRowCount_ = 0;
    bool changing_ = false;
};

}  // namespace window

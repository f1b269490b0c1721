// The report list: grid lines over the whole rows area, full-row single
// selection shown only while it has the focus, keys that move by rows and no
// focus frame around a cell, a header that only resizes, double-clicks
// reported from the rows area (the empty part below the last row included)
// but not the header.
#pragma once

#include <QTableView>

namespace window {

class FileListView : public QTableView {
    Q_OBJECT
public:
    explicit FileListView(QWidget* parent = nullptr);

signals:
    // A left double-click in the rows area: the position in the rows area and
    // the key state (1 Ctrl, 2 Shift, 4 Alt, added together).
    void RowsAreaDoubleClicked(int x, int y, int keyState);
    // Delete without Ctrl, Shift or Alt: the selected row goes, as 删除 does it.
    void DeletePressed();

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace window

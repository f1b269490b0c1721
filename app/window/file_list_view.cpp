#include "app/window/file_list_view.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace window {

namespace {

// A report list marks the current row by its selection alone: no cell of it
// gets a focus frame.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem withoutFocus(option);
        withoutFocus.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, withoutFocus, index);
    }
};

}  // namespace

FileListView::FileListView(QWidget* parent) : QTableView(parent) {
    // A client edge: two pixels sunk into the window (grey and white outside,
    // black and face-grey inside), drawn by Qt itself rather than the style's
    // flat one-pixel panel.
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setCornerButtonEnabled(false);
    setDragEnabled(false);
    setTabKeyNavigation(false);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setItemDelegate(new RowDelegate(this));
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);

    QHeaderView* header = horizontalHeader();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setSortIndicatorShown(false);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // A zero-wide column must stay zero wide, not the style's minimum.
    header->setMinimumSectionSize(0);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // The selection shows only while the list has the focus: unfocused, the
    // highlight is painted in the list's own colours.
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::white);
    colours.setColor(QPalette::Text, Qt::black);
    colours.setColor(QPalette::Inactive, QPalette::Highlight, Qt::white);
    colours.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::black);
    setPalette(colours);
}

QModelIndex FileListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    if (rows == 0) return {};
    const QModelIndex current = currentIndex();
    // The current row keeps the column it had; a fresh start is the name column.
    const int column = current.isValid() ? current.column() : 1;
    switch (action) {
        case MoveHome:
            return model()->index(0, column, rootIndex());
        case MoveEnd:
            return model()->index(rows - 1, column, rootIndex());
        case MoveLeft:
        case MoveRight: {
            // Sideways keys scroll the columns; the row stays.
            QScrollBar* bar = horizontalScrollBar();
            bar->setValue(bar->value() + (action == MoveLeft ? -bar->singleStep() : bar->singleStep()));
            return current;
        }
        case MoveNext:
        case MovePrevious:
            return current;
        default:
            break;
    }
    const QModelIndex next = QTableView::moveCursor(action, modifiers);
    return next.isValid() ? model()->index(next.row(), column, rootIndex()) : next;
}

void FileListView::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    if (!showGrid() || !model()) return;
    // The report list's grid spans the whole rows area: each row's line runs
    // on past the last column to the right edge, and below the last row the
    // lines go on, one every row height, with the column dividers.
    QWidget* area = viewport();
    const int rows = model()->rowCount(rootIndex());
    const int rowHeight = verticalHeader()->defaultSectionSize();
    if (rowHeight <= 0) return;
    const int top = rows > 0 ? rowViewportPosition(rows - 1) + rowHeight : 0;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QColor gridColour = QColor::fromRgba(static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
    QPainter painter(area);
    painter.setPen(QPen(gridColour, 0, gridStyle()));
    const int right = horizontalHeader()->length() - horizontalHeader()->offset();
    if (right < area->width()) {
        for (int row = rowAt(0); row >= 0 && row < rows; ++row) {
            const int y = rowViewportPosition(row) + rowHeight - 1;
            if (y >= area->height()) break;
            painter.drawLine(right, y, area->width() - 1, y);
        }
    }
    if (top >= area->height()) return;
    for (int y = top + rowHeight - 1; y < area->height(); y += rowHeight) painter.drawLine(0, y, area->width() - 1, y);
    for (int column = 0; column < model()->columnCount(rootIndex()); ++column) {
        if (isColumnHidden(column)) continue;
        const int x = columnViewportPosition(column) + columnWidth(column) - 1;
        if (x >= 0) painter.drawLine(x, top, x, area->height() - 1);
    }
}

void FileListView::mousePressEvent(QMouseEvent* event) {
    QTableView::mousePressEvent(event);
    // A report list drops its selection when the empty area is clicked.
    if (!indexAt(event->position().toPoint()).isValid()) {
        clearSelection();
        selectionModel()->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
    }
}

void FileListView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const int keyState = (modifiers & Qt::ControlModifier ? 1 : 0) + (modifiers & Qt::ShiftModifier ? 2 : 0) +
                         (modifiers & Qt::AltModifier ? 4 : 0);
    const QPoint position = event->position().toPoint();
    event->accept();
    emit RowsAreaDoubleClicked(position.x(), position.y(), keyState);
}

void FileListView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier))) {
        event->accept();
        emit DeletePressed();
        return;
    }
    QTableView::keyPressEvent(event);
}

}  // namespace window

// The toolbar: flat buttons of one size showing an image with its text
// beneath, separators between them, a groove along the top edge, the first
// item indented, rows wrapping when the width runs out. A click is reported
// by the item's position among all items, separators counted.
#pragma once

#include <QAbstractButton>
#include <QIcon>
#include <QString>
#include <QWidget>
#include <vector>

namespace window {

// A flat button: its image with its text beneath, an edge only while the
// pointer is over it, no tooltip.
class ToolBarButton : public QAbstractButton {
    Q_OBJECT
public:
    ToolBarButton(const QString& text, const QIcon& image, QWidget* parent);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

class ToolBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIndent = 5;
    static constexpr int kDividerHeight = 2;
    static constexpr int kSeparatorWidth = 8;

    explicit ToolBar(QWidget* parent = nullptr);

    void AddButton(const QString& text, const QIcon& image);
    void AddSeparator();

    int ItemCount() const { return static_cast<int>(items_.size()); }
    // The button at `position`, or null for a separator.
    ToolBarButton* ButtonAt(int position) const;
    // The item's place in the toolbar (a separator's too).
    QRect ItemGeometry(int position) const;

    // Places the items for `width` and gives the height they need.
    int LayOut(int width);

signals:
    void ItemClicked(int position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Item {
        ToolBarButton* button = nullptr;  // null for a separator
        QRect geometry;
    };
    QSize ButtonSize() const;

    std::vector<Item> items_;
};

}  // namespace window

#include "app/window/tool_bar.h"

#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

#include "app/window/artwork.h"
#include "app/window/groove_line.h"

namespace window {

namespace {
// Space around a button's image and text, as a toolbar's flat buttons leave it.
constexpr int kButtonPaddingX = 4;
constexpr int kButtonPaddingY = 2;
// The caption's line under the image: that of the layout's 12-pixel font on
// Windows, so the toolbar keeps its 52 pixels whatever face the desktop has
// (a face with more leading, such as Nimbus Sans where DejaVu is missing,
// would push the toolbar over the groove below it).
constexpr int kButtonTextLineHeight = 14;
}  // namespace

ToolBarButton::ToolBarButton(const QString& text, const QIcon& image, QWidget* parent)
    : QAbstractButton(parent) {
    setText(text);
    setIcon(image);
    setIconSize(QSize(kToolbarImageSize, kToolbarImageSize));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

QSize ToolBarButton::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    const int contentWidth = std::max(kToolbarImageSize, metrics.horizontalAdvance(text()));
    return QSize(contentWidth + 2 * kButtonPaddingX, kToolbarImageSize + kButtonTextLineHeight + 2 * kButtonPaddingY);
}

void ToolBarButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    update();
}

void ToolBarButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    update();
}

void ToolBarButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = rect();
    // Flat: no edge until the pointer is over it; raised then, sunken while pressed.
    const bool pressed = isDown();
    if (pressed || underMouse()) {
        const QColor topLeft = pressed ? kGrooveShadow : kGrooveHighlight;
        const QColor bottomRight = pressed ? kGrooveHighlight : kGrooveShadow;
        painter.setPen(topLeft);
        painter.drawLine(area.topLeft(), area.topRight());
        painter.drawLine(area.topLeft(), area.bottomLeft());
        painter.setPen(bottomRight);
        painter.drawLine(area.bottomLeft(), area.bottomRight());
        painter.drawLine(area.topRight(), area.bottomRight());
    }
    const int shift = pressed ? 1 : 0;
    const QRect imageArea((area.width() - kToolbarImageSize) / 2 + shift, kButtonPaddingY + shift,
                          kToolbarImageSize, kToolbarImageSize);
    icon().paint(&painter, imageArea, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    const QRect textArea(shift, imageArea.bottom() + 1, area.width(), area.height() - imageArea.bottom() - 1);
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(textArea, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text());
}

ToolBar::ToolBar(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
}

void ToolBar::AddButton(const QString& text, const QIcon& image) {
    auto* button = new ToolBarButton(text, image, this);
    const int position = ItemCount();
    connect(button, &ToolBarButton::clicked, this, [this, position] { emit ItemClicked(position); });
    items_.push_back(Item{button, {}});
    LayOut(width());
}

void ToolBar::AddSeparator() {
    items_.push_back(Item{nullptr, {}});
    LayOut(width());
}

ToolBarButton* ToolBar::ButtonAt(int position) const {
    if (position < 0 || position >= ItemCount()) return nullptr;
    return items_[static_cast<size_t>(position)].button;
}

QRect ToolBar::ItemGeometry(int position) const {
    if (position < 0 || position >= ItemCount()) return {};
    return items_[static_cast<size_t>(position)].geometry;
}

QSize ToolBar::ButtonSize() const {
    // Every button is as wide as the widest, as a toolbar's buttons are.
    QSize size(0, 0);
    for (const Item& item : items_) {
        if (item.button) size = size.expandedTo(item.button->sizeHint());
    }
    return size;
}

int ToolBar::LayOut(int width) {
    const QSize button = ButtonSize();
    int x = kIndent;
    int y = kDividerHeight;
    for (Item& item : items_) {
        const int itemWidth = item.button ? button.width() : kSeparatorWidth;
        // A button that does not fit starts a new row; a separator never does.
        if (item.button && x > kIndent && x + itemWidth > width) {
            x = kIndent;
            y += button.height();
        }
        item.geometry = QRect(x, y, itemWidth, button.height());
        if (item.button) item.button->setGeometry(item.geometry);
        x += itemWidth;
    }
    return y + button.height();
}

void ToolBar::resizeEvent(QResizeEvent* event) {
    LayOut(event->size().width());
}

void ToolBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintGroove(painter, QRect(0, 0, width(), kDividerHeight));
    // A flat toolbar's separator is an etched vertical line in its gap.
    for (const Item& item : items_) {
        if (item.button) continue;
        const QRect gap = item.geometry;
        const int lineX = gap.left() + gap.width() / 2 - 1;
        painter.fillRect(QRect(lineX, gap.top() + 2, 1, gap.height() - 4), kGrooveShadow);
        painter.fillRect(QRect(lineX + 1, gap.top() + 2, 1, gap.height() - 4), kGrooveHighlight);
    }
}

}  // namespace window

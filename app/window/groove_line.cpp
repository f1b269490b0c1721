/*
 * Paints an etched line as two one-pixel fills, through a function usable with any painter and a
 * widget that calls it.
 */
#include "app/window/groove_line.h"

#include <QPainter>

namespace window {

void PaintGroove(QPainter& painter, const QRect& area) {
    painter.fillRect(QRect(area.left(), area.top(), area.width(), 1), kGrooveShadow);
    painter.fillRect(QRect(area.left(), area.top() + 1, area.width(), 1), kGrooveHighlight);
}

GrooveLine::GrooveLine(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    // Qt then skips erasing the background, so the two painted rows must cover the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void GrooveLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintGroove(painter, rect());
}

}  // namespace window

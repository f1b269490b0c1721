// A two-pixel etched line: a grey row over a white row.
#pragma once

#include <QWidget>

namespace window {

inline const QColor kGrooveShadow(128, 128, 128);
inline const QColor kGrooveHighlight(255, 255, 255);

// Paints the groove along the top two pixel rows of `area`.
void PaintGroove(QPainter& painter, const QRect& area);

class GrooveLine : public QWidget {
    Q_OBJECT
public:
    explicit GrooveLine(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace window

/*
 * Draws the program's pictures with QPainter at run time. Both public functions follow one path: a
 * transparent square image, antialiased shapes painted back to front, the painter ended, then the
 * soft edges cut to a hard mask. The drawing helpers share the caller's painter and leave their
 * last pen and brush on it, so whatever is drawn next must set its own. Nothing is kept between
 * calls; each call draws afresh.
 */
#include "app/window/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>

namespace window {

namespace {

// 24-bit colour with a one-bit transparency mask, as an icon's XOR and AND
// bitmaps hold it: each pixel is either fully shown or fully transparent.
QImage WithMask(const QImage& drawn) {
    // Unpremultiplied, so that the colour channels are the drawn colour.
    QImage image = drawn.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(row[x]);
            // Antialiased edges are cut at half coverage: alpha 128 becomes fully opaque, since
            // qRgb sets alpha to 255, while 127 becomes transparent black.
            row[x] = alpha >= 128 ? qRgb(qRed(row[x]), qGreen(row[x]), qBlue(row[x])) : qRgba(0, 0, 0, 0);
        }
    }
    return image;
}

QImage BlankImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so without the fill the undrawn parts would show
    // garbage.
    image.fill(Qt::transparent);
    return image;
}

// A small landscape photograph: sky, sun, green hill, white border.
void DrawPhotograph(QPainter& painter, const QRectF& frame) {
    painter.setPen(QPen(QColor(90, 90, 90), 1));
    painter.setBrush(Qt::white);
    painter.drawRect(frame);
    // Two units in from each side leave the white border showing: a 16 x 13 frame holds a 12 x 9
    // picture.
    const QRectF picture = frame.adjusted(2, 2, -2, -2);
    painter.setPen(Qt::NoPen);
    QLinearGradient sky(picture.topLeft(), picture.bottomLeft());
    sky.setColorAt(0, QColor(70, 140, 230));
    sky.setColorAt(1, QColor(170, 210, 250));
    painter.setBrush(sky);
    painter.drawRect(picture);
    painter.setBrush(QColor(255, 210, 40));
    const double sun = picture.height() * 0.28;
    // The left edge lies 1.5 diameters from the right side, which leaves half a diameter of sky
    // beyond the sun.
    painter.drawEllipse(QRectF(picture.right() - sun * 1.5, picture.top() + sun * 0.4, sun, sun));
    QPainterPath hill;
    hill.moveTo(picture.bottomLeft());
    hill.lineTo(picture.left(), picture.bottom() - picture.height() * 0.35);
    // The control point only pulls the curve upwards. Halfway along, the hill's edge is 0.25 *
    // 0.65 + 0.5 * 0.3 + 0.25 * 0.75 = 0.5 of the height below the top.
    hill.quadTo(picture.center().x(), picture.top() + picture.height() * 0.3, picture.right(),
                picture.bottom() - picture.height() * 0.25);
    hill.lineTo(picture.bottomRight());
    hill.closeSubpath();
    painter.setBrush(QColor(60, 160, 60));
    painter.drawPath(hill);
}

void DrawFolder(QPainter& painter) {
    const QColor outline(160, 110, 0);
    painter.setPen(QPen(outline, 1));
    // The back with its tab.
    QPainterPath back;
    // A one-unit pen reaches half a unit to either side, so a straight edge at 2.5 fills exactly
    // the pixels from 2 to 3 and stays sharp under antialiasing.
    back.moveTo(2.5, 8.5);
    back.lineTo(11.5, 8.5);
    back.lineTo(14.5, 11.5);
    back.lineTo(28.5, 11.5);
    back.lineTo(28.5, 27.5);
    back.lineTo(2.5, 27.5);
    back.closeSubpath();
    painter.setBrush(QColor(230, 180, 40));
    painter.drawPath(back);
    // The front flap, a little lighter, leaning forward.
    QPolygonF front;
    // The flap shares its bottom edge with the back, and its top is shifted three units right.
    // With the pen, the corner at 31.5 just reaches the image's edge at 32.
    front << QPointF(2.5, 27.5) << QPointF(5.5, 15.5) << QPointF(31.5, 15.5) << QPointF(28.5, 27.5);
    QLinearGradient face(0, 15, 0, 28);
    face.setColorAt(0, QColor(255, 230, 120));
    face.setColorAt(1, QColor(245, 195, 50));
    painter.setBrush(face);
    painter.drawPolygon(front);
}

void DrawFolderWithPicture(QPainter& painter) {
    DrawFolder(painter);
    // Painted after the folder so that it covers the back; its lower edge, 2.5 + 13 = 15.5, meets
    // the top of the flap.
    DrawPhotograph(painter, QRectF(13.5, 2.5, 16, 13));
}

void DrawFolderWithPlus(QPainter& painter) {
    DrawFolder(painter);
    painter.setPen(QPen(QColor(0, 100, 0), 1));
    painter.setBrush(QColor(40, 180, 40));
    QPolygonF plus;
    // The plus spans 16.5 to 30.5 across and 1.5 to 15.5 down, with bars five units thick. Its
    // twelve corners run clockwise as one polygon, so no outline crosses the middle.
    const double centreX = 23.5, centreY = 8.5, arm = 7, half = 2.5;
    plus << QPointF(centreX - half, centreY - arm) << QPointF(centreX + half, centreY - arm)
         << QPointF(centreX + half, centreY - half) << QPointF(centreX + arm, centreY - half)
         << QPointF(centreX + arm, centreY + half) << QPointF(centreX + half, centreY + half)
         << QPointF(centreX + half, centreY + arm) << QPointF(centreX - half, centreY + arm)
         << QPointF(centreX - half, centreY + half) << QPointF(centreX - arm, centreY + half)
         << QPointF(centreX - arm, centreY - half) << QPointF(centreX - half, centreY - half);
    painter.drawPolygon(plus);
}

void DrawRedCross(QPainter& painter) {
    // Both dark strokes come before both red ones; otherwise the second dark stroke would cut
    // across the first red one. Widths 9 and 6 leave a rim of 1.5 on each side.
    QPen border(QColor(130, 0, 0), 9, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(border);
    painter.drawLine(QPointF(7, 7), QPointF(25, 25));
    painter.drawLine(QPointF(25, 7), QPointF(7, 25));
    QPen stroke(QColor(230, 30, 30), 6, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(stroke);
    painter.drawLine(QPointF(7, 7), QPointF(25, 25));
    painter.drawLine(QPointF(25, 7), QPointF(7, 25));
}

void DrawWasteBin(QPainter& painter) {
    const QColor outline(70, 70, 70);
    painter.setPen(QPen(outline, 1));
    // The gradient runs sideways, brightest at x = 16, the middle of the body, which makes the bin
    // look round.
    QLinearGradient metal(6, 0, 26, 0);
    metal.setColorAt(0, QColor(150, 150, 150));
    metal.setColorAt(0.5, QColor(215, 215, 215));
    metal.setColorAt(1, QColor(130, 130, 130));
    // The body, narrowing towards the floor.
    QPolygonF body;
    body << QPointF(7.5, 9.5) << QPointF(24.5, 9.5) << QPointF(22.5, 29.5) << QPointF(9.5, 29.5);
    painter.setBrush(metal);
    painter.drawPolygon(body);
    painter.setPen(QPen(QColor(100, 100, 100), 1));
    for (double x : {12.5, 16.0, 19.5}) painter.drawLine(QPointF(x, 12.5), QPointF(x, 26.5));
    // The lid with its handle.
    painter.setPen(QPen(outline, 1));
    painter.setBrush(QColor(170, 170, 170));
    painter.drawRect(QRectF(5.5, 5.5, 21, 4));
    painter.drawRect(QRectF(12.5, 2.5, 7, 3));
}

void DrawPlayDisc(QPainter& painter) {
    // The light centre sits up and left of the disc's centre at (16, 16). Beyond radius 16 the
    // gradient keeps its last, darkest blue.
    QRadialGradient disc(QPointF(13, 11), 16);
    disc.setColorAt(0, QColor(110, 170, 255));
    disc.setColorAt(1, QColor(20, 70, 190));
    painter.setPen(QPen(QColor(10, 40, 120), 1));
    painter.setBrush(disc);
    painter.drawEllipse(QRectF(2.5, 2.5, 27, 27));
    QPolygonF play;
    // The corners average to (16, 16), so the triangle's centre of gravity is the disc's centre.
    play << QPointF(12.5, 9) << QPointF(23, 16) << QPointF(12.5, 23);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPolygon(play);
}

}  // namespace

QImage ProgramIcon(int size) {
    QImage image = BlankImage(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // All coordinates below are in 64-unit space. The division is done in double: size 48 gives
    // 0.75, where integers would give 0.
    painter.scale(double(size) / kProgramIconSize, double(size) / kProgramIconSize);
    // A rounded blue tile so that the icon reads on light and dark panels.
    QLinearGradient tile(0, 0, 0, kProgramIconSize);
    tile.setColorAt(0, QColor(60, 130, 220));
    tile.setColorAt(1, QColor(20, 70, 160));
    painter.setPen(QPen(QColor(15, 45, 110), 1.5));
    painter.setBrush(tile);
    painter.drawRoundedRect(QRectF(1.5, 1.5, 61, 61), 10, 10);
    DrawPhotograph(painter, QRectF(7.5, 8.5, 26, 21));
    DrawPhotograph(painter, QRectF(30.5, 34.5, 26, 21));
    // The conversion arrow from the first picture to the second.
    painter.setPen(QPen(QColor(255, 150, 20), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // QPainter fills even an open path as if it were closed, so the brush left by the photograph
    // would colour the inside of the curve.
    painter.setBrush(Qt::NoBrush);
    QPainterPath arrow;
    arrow.moveTo(20, 34);
    arrow.quadTo(20, 45, 27, 45);
    painter.drawPath(arrow);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 150, 20));
    QPolygonF head;
    // The base at x = 26 overlaps the shaft's end at 27, leaving no gap between them.
    head << QPointF(26, 39) << QPointF(32, 45) << QPointF(26, 51);
    painter.drawPolygon(head);
    // Painting must be finished before WithMask reads the pixels.
    painter.end();
    return WithMask(image);
}

QImage ToolbarImage(int index) {
    QImage image = BlankImage(kToolbarImageSize);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    switch (index) {
        case 0: DrawFolderWithPicture(painter); break;
        case 1: DrawFolderWithPlus(painter); break;
        case 2: DrawRedCross(painter); break;
        case 3: DrawWasteBin(painter); break;
        case 4: DrawPlayDisc(painter); break;
        // An index outside 0 to 4 yields a wholly transparent image.
        default: break;
    }
    painter.end();
    return WithMask(image);
}

}  // namespace window

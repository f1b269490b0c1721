/*
 * Builds the window under test and deals with what it opens or needs while a test drives it. A
 * TestWindow hands its fake dialogs to the window and keeps a plain pointer to them for the test
 * to set answers and read calls. A BoxWatcher polls by timer, so it works while a modal box blocks
 * the test's own code. The remaining functions write input files and read back the results.
 */
#include "window_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QTest>

namespace window_testing {

TestWindow::TestWindow(const QString& outputDirectory) {
    auto fakes = std::make_unique<FakeDialogs>();
    // Taken before the move, which hands ownership to the window; the pointer is good only as long
    // as the window lives.
    dialogs = fakes.get();
    window = std::make_unique<MainWindow>(std::move(fakes));
    if (!outputDirectory.isEmpty()) window->SetOutputDirectory(outputDirectory.toStdString());
    window->show();
    window->activateWindow();
    // Offscreen windows may never report active; the tests go on regardless.
    (void)QTest::qWaitForWindowActive(window.get());
}

BoxWatcher::BoxWatcher(bool closeByEscape) : closeByEscape_(closeByEscape) {
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, &BoxWatcher::Look);
    timer_.start();
}

void BoxWatcher::Look() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    ShownBox shown;
    shown.title = box->windowTitle();
    shown.text = box->text();
    shown.icon = box->icon();
    for (QAbstractButton* button : box->buttons()) {
        shown.buttonTexts << button->text();
        shown.buttonHasImage = shown.buttonHasImage || !button->icon().isNull();
    }
    shown.modal = box->isModal();
    // The name is Qt's own for the label inside the box. If no such label is found, textLeft stays
    // -1.
    if (auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) shown.textLeft = text->x();
    if (box->layout()) shown.marginLeft = box->layout()->contentsMargins().left();
    shown.width = box->width();
    // Recorded before the box is closed, while it can still be read.
    boxes.push_back(shown);
    if (closeByEscape_) {
        QTest::keyClick(box, Qt::Key_Escape);
    } else if (!box->buttons().isEmpty()) {
        box->buttons().front()->click();
    }
}

// Two pixels of 3 bytes make 6, padded to 8 a row. The headers take 14 + 40 = 54 bytes, where the
// pixels begin, and two rows bring the file to 70.
void WriteSmallBmp(const QString& path) {
    // BITMAPFILEHEADER + BITMAPINFOHEADER, 24 bits, two rows of 8 bytes (padded).
    const unsigned char bytes[] = {
        'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,
        40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0,
        0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0};
    WriteText(path, QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// Opened without the Text flag, so no line end is converted; the BMP bytes and the PNG signature
// depend on that.
void WriteText(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

QStringList Results(const conversion::FileList& list) {
    QStringList results;
    for (int row = 0; row < list.RowCount(); ++row) results << QString::fromStdString(list.GetCell(row, 2));
    return results;
}

}  // namespace window_testing

#include "app/window/messages.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QSpacerItem>
#include <QTranslator>

namespace window {

namespace {

// Qt's box keeps a fixed indent where the icon would stand; a box without an
// icon puts its text at the left margin.
void DropIconIndent(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) return;
    // The indent is a spacer in the first column, the text in the second; the
    // text then takes both columns, as the buttons below it do.
    for (int index = grid->count() - 1; index >= 0; --index) {
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        QLayoutItem* item = grid->itemAt(index);
        if (column == 0 && item->spacerItem()) {
            delete grid->takeAt(index);
        } else if (column == 1 && item->widget() && item->widget()->objectName() == QLatin1String("qt_msgbox_label")) {
            QWidget* text = item->widget();
            delete grid->takeAt(index);
            grid->addWidget(text, row, 0, rowSpan, 2);
        }
    }
    grid->invalidate();
}

// A box as narrow as a short text leaves the window manager no room for the
// caption between its title bar's icon and buttons; Windows widens such a box
// for its caption. Room for the caption in a bold title font and for four
// title-bar items of 24 pixels each side.
void MakeRoomForCaption(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) return;
    QFont title = box.font();
    title.setBold(true);
    const int width = QFontMetrics(title).horizontalAdvance(box.windowTitle()) + 4 * 24 + 2 * 8;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

}  // namespace

bool LoadQtTranslation(QCoreApplication& application) {
    auto* translator = new QTranslator(&application);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

QMessageBox* MakeInformationBox(QWidget* owner, const std::string& text) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, QString::fromUtf8(kMessageCaption),
                                QString::fromStdString(text), QMessageBox::Ok, owner);
    box->setTextFormat(Qt::PlainText);
    DropIconIndent(*box);
    MakeRoomForCaption(*box);
    box->setWindowModality(Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    return box;
}

void ShowInformation(QWidget* owner, const std::string& text) {
    QMessageBox* box = MakeInformationBox(owner, text);
    box->exec();
    delete box;
}

QMessageBox* MakeStartupFailureBox() {
    auto* box = new QMessageBox(QMessageBox::Critical, QString::fromUtf8(kStartupFailureCaption),
                                QString::fromUtf8(kStartupFailureText), QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    MakeRoomForCaption(*box);
    return box;
}

}  // namespace window

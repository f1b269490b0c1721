#include "app/window/messages.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>

namespace window {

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
    return box;
}

}  // namespace window

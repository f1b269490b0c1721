// Message boxes and the Chinese texts of Qt's own dialogs and buttons.
#pragma once

#include <QString>
#include <string>

#include "app/window_settings.h"

class QCoreApplication;
class QMessageBox;
class QWidget;

namespace window {

// Installs Qt's own Simplified Chinese translation so that standard buttons
// and the file dialogs speak Chinese; false when it is not installed.
bool LoadQtTranslation(QCoreApplication& application);

// The box every message of the program uses: caption "信息：", no icon, one
// OK button, modal over `owner`.
QMessageBox* MakeInformationBox(QWidget* owner, const std::string& text);
void ShowInformation(QWidget* owner, const std::string& text);

// The box shown when the window cannot be created.
QMessageBox* MakeStartupFailureBox();

}  // namespace window

// Opens the open-file dialog and the folder browser as the window's commands
// do, set up as the program sets itself up, and closes each once it shows:
// the desktop test looks at what they leave in a fresh home folder.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "app/window/application.h"
#include "ui/add_files.h"
#include "ui/qt/qt_file_dialogs.h"

namespace {

// Rejects the next modal dialog as soon as it is on screen.
void CloseWhenShown() {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll] {
        if (QWidget* dialog = QApplication::activeModalWidget(); dialog && dialog->isVisible()) {
            dialog->close();
            poll->deleteLater();
        }
    });
    poll->start(200);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    window::SetUpApplication(application);
    ui::QtFileDialogs dialogs;
    CloseWhenShown();
    dialogs.PickFiles(ui::kOpenFilesTitle, ui::kFileFilter);
    CloseWhenShown();
    dialogs.BrowseForFolder(ui::kFolderPrompt);
    return 0;
}

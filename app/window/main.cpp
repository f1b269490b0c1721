// Start-up: the command line is read first (--help and --version print and
// end at once, another option ends with exit code 2, all without a display);
// Qt reaches a display (or the program ends with a message in Chinese and
// English and exit code -1), the program's directory becomes the current directory,
// the Chinese locale and texts are set up, the window opens with the files
// and folders named on the command line (imgbatch FILE_OR_FOLDER...) added
// as dropped ones are, and the program ends when the window has closed.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/window/application.h"
#include "app/window/main_window.h"
#include "app/window/messages.h"
#include "platform/console.h"
#include "platform/filesystem.h"
#include "ui/add_files.h"

namespace {

// Only for tools/screenshot and tools/screenshot-run: rows to show (one path
// a line), the file that the window's picture goes to once it is on screen,
// and whether a run starts. The program itself has no settings.
void PrepareScreenshot(MainWindow& window) {
    const QByteArray rows = qgetenv("IMGBATCH_SCREENSHOT_ROWS");
    for (const QByteArray& path : rows.split('\n')) {
        if (!path.isEmpty()) window.fileList().AppendRow(path.toStdString(), ui::NameFromPath(path.toStdString()));
    }
    // tools/screenshot-run: the run starts once the window is on screen.
    if (!qgetenv("IMGBATCH_SCREENSHOT_RUN").isEmpty()) {
        QTimer::singleShot(1500, &window, [&window] { window.StartClicked(); });
    }
    const QString picture = QString::fromLocal8Bit(qgetenv("IMGBATCH_SCREENSHOT_FILE"));
    if (picture.isEmpty()) return;
    QTimer::singleShot(1000, &window, [&window, picture] {
        const bool saved = window.grab().save(picture, "PNG");
        QCoreApplication::exit(saved ? 0 : 1);
    });
}

}  // namespace

int main(int argc, char** argv) {
    // Taken before the current directory moves, which relative paths lean
    // on, and before Qt, which would take some options as its own.
    const window::CommandLine commandLine = window::ReadCommandLine(platform::CommandLineArguments(argc, argv));
    switch (commandLine.action) {
        case window::CommandLine::Action::kHelp:
            platform::WriteStandardOutput(window::kUsageText);
            return 0;
        case window::CommandLine::Action::kVersion:
            platform::WriteStandardOutput(window::kVersionText);
            return 0;
        case window::CommandLine::Action::kRefuse:
            platform::WriteStandardError(commandLine.error);
            return 2;
        case window::CommandLine::Action::kOpenWindow:
            break;
    }
    const std::vector<std::string> startPaths = ui::StartPaths(commandLine.arguments);
    // Qt sees the program's name alone: every argument left is a path.
    int qtArgc = 1;
    std::optional<window::StartupGuard> guard(std::in_place);
    QApplication application(qtArgc, argv);
    guard.reset();
    platform::ChangeDirectory(platform::RunDirectory());
    window::SetUpApplication(application);

    std::unique_ptr<MainWindow> mainWindow;
    try {
        mainWindow = std::make_unique<MainWindow>();
    } catch (const std::bad_alloc&) {
        mainWindow.reset();
    }
    if (!mainWindow) {
        std::unique_ptr<QMessageBox> failure(window::MakeStartupFailureBox());
        failure->exec();
        return -1;
    }
    ui::AddDroppedPaths(mainWindow->fileList(), startPaths);
    PrepareScreenshot(*mainWindow);
    mainWindow->show();
    return application.exec();
}

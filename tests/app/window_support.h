// What the window's tests share: stand-ins for the file dialogs, a watcher
// that reads and dismisses message boxes, and small files to convert.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "app/window/main_window.h"
#include "ui/add_files.h"

namespace window_testing {

class FakeDialogs : public ui::FileDialogs {
public:
    std::vector<std::string> PickFiles(const std::string& title, const std::string& filter) override {
        ++pickCalls;
        lastTitle = title;
        lastFilter = filter;
        return files;
    }
    std::string BrowseForFolder(const std::string& prompt) override {
        ++browseCalls;
        lastPrompt = prompt;
        return folder;
    }
    std::vector<std::string> files;
    std::string folder;
    int pickCalls = 0;
    int browseCalls = 0;
    std::string lastTitle, lastFilter, lastPrompt;
};

// A window over fake dialogs, shown and active, writing into `outputDirectory`.
struct TestWindow {
    explicit TestWindow(const QString& outputDirectory = {});
    std::unique_ptr<MainWindow> window;
    FakeDialogs* dialogs = nullptr;
};

struct ShownBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttonTexts;
    bool buttonHasImage = false;
    bool modal = false;
    int textLeft = -1;    // where the text begins in the box
    int marginLeft = -1;  // the box's left margin
    int width = -1;       // the box's width as shown
};

// While it lives, every message box that opens is read and then closed, by
// its first button or, with `closeByEscape`, by the Esc key.
class BoxWatcher : public QObject {
public:
    explicit BoxWatcher(bool closeByEscape = false);
    std::vector<ShownBox> boxes;

private:
    void Look();
    QTimer timer_;
    bool closeByEscape_;
};

// A 2 x 2 24-bit BMP file.
void WriteSmallBmp(const QString& path);
void WriteText(const QString& path, const QByteArray& bytes);

// The results column, top to bottom.
QStringList Results(const conversion::FileList& list);

}  // namespace window_testing

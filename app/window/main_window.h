// The program's only window: the toolbar, the file list, the format box, the
// Start button, the caption, the separator line and the link, wired to the
// commands that fill, empty and convert the work list.
#pragma once

#include <QMargins>
#include <QSize>
#include <QWidget>
#include <memory>
#include <string>

#include "app/window_settings.h"
#include "conversion/batch.h"
#include "conversion/file_list.h"
#include "ui/add_files.h"
#include "ui/window_run.h"

class QCloseEvent;
class QComboBox;
class QEventLoop;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QPushButton;

namespace window {

class FileListModel;
class FileListView;
class GrooveLine;
class LinkLabel;
class ToolBar;

// The window's size with its frame and title bar; the client area is what
// the window manager's frame leaves of it, but never less than the controls
// need.
inline constexpr int kOuterWidth = 336;
inline constexpr int kOuterHeight = 385;
inline constexpr int kLeastClientWidth = 330;
inline constexpr int kLeastClientHeight = 349;

// The client size that makes the outer size 336 x 385 inside `frame`.
QSize ClientSizeInside(const QMargins& frame);

}  // namespace window

class MainWindow : public QWidget, public conversion::ConversionWindow {
    Q_OBJECT
public:
    // `dialogs` stands in for Qt's file dialogs (tests); null uses the real ones.
    explicit MainWindow(std::unique_ptr<ui::FileDialogs> dialogs = nullptr);
    ~MainWindow() override;

    conversion::FileList& fileList() { return fileList_; }

    int FormatSelection() override;
    std::string OutputDirectory() override;
    void ShowMessage(const std::string& text) override;

    // Where output files go; platform::OutputDirectory() unless set (tests).
    void SetOutputDirectory(std::string directory) { outputDirectory_ = std::move(directory); }
    // Rows in flight at once during a run; 0, the default, is one per core (tests).
    void SetRunWorkers(unsigned workers) { runWorkers_ = workers; }
    // True while a run converts the rows.
    bool running() const { return run_ != nullptr; }

    void ToolbarClicked(int position);
    void StartClicked();

    // The controls, for tests and start-up.
    window::ToolBar* toolBar() const { return toolBar_; }
    window::FileListView* fileListView() const { return fileListView_; }
    QComboBox* formatBox() const { return formatBox_; }
    QPushButton* startButton() const { return startButton_; }
    QLabel* formatCaption() const { return formatCaption_; }
    window::GrooveLine* separatorLine() const { return separatorLine_; }
    window::LinkLabel* link() const { return link_; }

    // Centres the window, frame included, on the whole primary screen.
    void Centre();

protected:
    bool event(QEvent* event) override;
    // Local files and folders dropped anywhere on the window, the list included.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // During a run, closing stops it after the rows in flight; the window
    // closes once they are finished.
    void closeEvent(QCloseEvent* event) override;

private:
    // The rows the run has finished since it last woke the window.
    void TakeFinishedRows();
    // Session log-off: the run stops after the rows in flight, then the window may close.
    void StopRunAndWait();
    void ShowListSelection();
    // Sizes the client area for the frame the window manager has drawn (none
    // before it has), lays the toolbar out across it and centres the window.
    void FitFrame();

    conversion::FileList fileList_;
    std::unique_ptr<ui::FileDialogs> dialogs_;
    std::string outputDirectory_;
    std::unique_ptr<QObject> escapeFilter_;
    unsigned runWorkers_ = 0;
    std::unique_ptr<ui::WindowRun> run_;
    QEventLoop* runLoop_ = nullptr;
    int runFinishedRows_ = 0;
    bool closeAfterRun_ = false;
    bool fitted_ = false;
    QMargins fittedFrame_;

    window::FileListModel* fileListModel_ = nullptr;
    window::ToolBar* toolBar_ = nullptr;
    window::FileListView* fileListView_ = nullptr;
    QComboBox* formatBox_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QLabel* formatCaption_ = nullptr;
    window::GrooveLine* separatorLine_ = nullptr;
    window::LinkLabel* link_ = nullptr;
};

#include "app/window/main_window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QEventLoop>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <vector>

#include "app/window/artwork.h"
#include "app/window/file_list_model.h"
#include "app/window/file_list_view.h"
#include "app/window/frame_hints.h"
#include "app/window/groove_line.h"
#include "app/window/link_label.h"
#include "app/window/messages.h"
#include "app/window/tool_bar.h"
#include "platform/filesystem.h"
#include "ui/qt/qt_file_dialogs.h"
#include "ui/toolbar_commands.h"

namespace {

// Esc without Ctrl, Shift or Alt closes the window from whichever of its
// controls has the focus, before that control sees the key. It sits on the
// application so that it runs ahead of every widget's own handling.
class EscapeFilter : public QObject {
public:
    explicit EscapeFilter(QWidget* window) : window_(window) {}

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape) return false;
        if (key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier)) return false;
        if (QApplication::activeModalWidget() || !BelongsToWindow(receiver)) return false;
        window_->close();
        return true;
    }

private:
    // The window itself, its controls, and the pop-ups they open (the format
    // box's list), but not dialogs: those close on Esc themselves.
    bool BelongsToWindow(QObject* receiver) const {
        auto* widget = qobject_cast<QWidget*>(receiver);
        while (widget) {
            if (widget == window_) return true;
            if (widget->isWindow() && widget->windowType() != Qt::Popup) return false;
            widget = widget->parentWidget();
        }
        return false;
    }

    QWidget* window_;
};

// During a run the window takes no input: clicks, keys, the wheel, drops and
// context menus are discarded as they arrive, so none is kept and replayed
// once the run is over. Esc still reaches the filter that closes the window,
// which stops the run; the frame's close button is the window manager's.
class RunInputFilter : public QObject {
protected:
    bool eventFilter(QObject* /*receiver*/, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress: {
                const auto* key = static_cast<QKeyEvent*>(event);
                const bool closing = key->key() == Qt::Key_Escape &&
                                     !(key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier));
                return !closing;
            }
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::NonClientAreaMouseButtonPress:
            case QEvent::NonClientAreaMouseButtonRelease:
            case QEvent::NonClientAreaMouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::TabletPress:
            case QEvent::TabletRelease:
            case QEvent::ContextMenu:
            case QEvent::InputMethod:
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
                return true;
            default:
                return false;
        }
    }
};

// The local files and folders a drag carries, as the file system names
// them; addresses of other kinds are left out.
std::vector<std::string> LocalPaths(const QMimeData* data) {
    std::vector<std::string> paths;
    if (!data) return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
    }
    return paths;
}

// A drop is taken as a copy (a link when that is all the source offers),
// never as a move, so that no file manager removes the files it dragged;
// nothing is taken while a dialog or a message box holds the window.
bool TakeDrag(QDropEvent* event) {
    if (QApplication::activeModalWidget() || LocalPaths(event->mimeData()).empty()) return false;
    for (Qt::DropAction action : {Qt::CopyAction, Qt::LinkAction}) {
        if (event->possibleActions() & action) {
            event->setDropAction(action);
            event->accept();
            return true;
        }
    }
    return false;
}

}  // namespace

namespace window {

QSize ClientSizeInside(const QMargins& frame) {
    return QSize(std::max(kOuterWidth - frame.left() - frame.right(), kLeastClientWidth),
                 std::max(kOuterHeight - frame.top() - frame.bottom(), kLeastClientHeight));
}

}  // namespace window

MainWindow::MainWindow(std::unique_ptr<ui::FileDialogs> dialogs)
    : QWidget(nullptr,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowCloseButtonHint),
      dialogs_(std::move(dialogs)) {
    if (!dialogs_) dialogs_ = std::make_unique<ui::QtFileDialogs>(this);

    setWindowTitle(QString::fromUtf8(window::kWindowTitle));
    setWindowIcon(QIcon(QPixmap::fromImage(window::ProgramIcon())));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    // Created from the bottom of the stacking order up: a later sibling
    // stands over an earlier one.
    link_ = new window::LinkLabel(window::kLink, this);
    link_->setObjectName(QStringLiteral("超级链接框1"));
    link_->setGeometry(182, 325, 144, 24);

    toolBar_ = new window::ToolBar(this);
    toolBar_->setObjectName(QStringLiteral("工具条1"));
    for (int image = 0; image < window::kToolbarImageCount; ++image) {
        if (image > 0) toolBar_->AddSeparator();
        toolBar_->AddButton(QString::fromUtf8(window::kToolbarButtonTexts[image]),
                            QIcon(QPixmap::fromImage(window::ToolbarImage(image))));
    }
    connect(toolBar_, &window::ToolBar::ItemClicked, this, &MainWindow::ToolbarClicked);

    separatorLine_ = new window::GrooveLine(this);
    separatorLine_->setObjectName(QStringLiteral("标签8"));
    separatorLine_->setGeometry(0, 52, 330, 2);

    fileListView_ = new window::FileListView(this);
    fileListView_->setObjectName(QStringLiteral("超级列表框1"));
    fileListModel_ = new window::FileListModel(fileList_);
    fileListView_->setModel(fileListModel_);
    fileListView_->setGeometry(9, 64, 312, 256);
    const int columnWidths[conversion::FileList::kColumnCount] = {0, 200, 85};
    for (int column = 0; column < conversion::FileList::kColumnCount; ++column) {
        fileListView_->horizontalHeader()->resizeSection(column, columnWidths[column]);
    }
    connect(fileListView_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (fileListModel_->changing()) return;
        // Whole rows are selected, so any selected cell names the row.
        const QModelIndexList cells = fileListView_->selectionModel()->selectedIndexes();
        fileList_.SetSelectedRow(cells.isEmpty() ? -1 : cells.front().row());
    });
    connect(fileListModel_, &window::FileListModel::RowsChanged, this, &MainWindow::ShowListSelection);
    connect(fileListView_, &window::FileListView::RowsAreaDoubleClicked, this,
            [this](int x, int y, int keyState) { conversion::DeleteOnDoubleClick(fileList_, x, y, keyState); });
    connect(fileListView_, &window::FileListView::DeletePressed, this,
            [this] { conversion::DeleteSelectedFile(fileList_, *this); });

    formatCaption_ = new QLabel(QStringLiteral("转换为："), this);
    formatCaption_->setObjectName(QStringLiteral("标签1"));
    formatCaption_->setGeometry(8, 328, 48, 20);
    formatCaption_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    formatCaption_->setWordWrap(false);
    formatCaption_->setFocusPolicy(Qt::NoFocus);
    QPalette captionColours = formatCaption_->palette();
    captionColours.setColor(QPalette::WindowText, Qt::black);
    formatCaption_->setPalette(captionColours);

    formatBox_ = new QComboBox(this);
    formatBox_->setObjectName(QStringLiteral("组合框1"));
    formatBox_->setEditable(false);  // choose only
    for (int position = 0; position < conversion::kTargetCount; ++position) {
        formatBox_->addItem(QString::fromUtf8(conversion::TargetForSelection(position).boxEntry));
    }
    formatBox_->setMaxVisibleItems(conversion::kTargetCount);
    formatBox_->setCurrentIndex(0);
    formatBox_->setGeometry(56, 328, 64, 20);
    formatBox_->setFocusPolicy(Qt::StrongFocus);
    QPalette boxColours = formatBox_->palette();
    for (QPalette::ColorRole role : {QPalette::Base, QPalette::Button}) boxColours.setColor(role, Qt::white);
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText}) {
        boxColours.setColor(role, Qt::black);
    }
    formatBox_->setPalette(boxColours);
    formatBox_->view()->setPalette(boxColours);  // the open list: black on white too

    startButton_ = new QPushButton(QStringLiteral("开始"), this);
    startButton_->setObjectName(QStringLiteral("按钮1"));
    startButton_->setGeometry(128, 328, 48, 20);
    // Not a default button: Enter presses nothing.
    startButton_->setAutoDefault(false);
    startButton_->setDefault(false);
    startButton_->setFocusPolicy(Qt::StrongFocus);
    connect(startButton_, &QPushButton::clicked, this, &MainWindow::StartClicked);

    setTabOrder(startButton_, formatBox_);
    setTabOrder(formatBox_, fileListView_);
    fileListView_->setFocus();

    // The controls take no drops, so one onto any of them reaches the window.
    setAcceptDrops(true);
    escapeFilter_ = std::make_unique<EscapeFilter>(this);
    qApp->installEventFilter(escapeFilter_.get());
    connect(qApp, &QGuiApplication::commitDataRequest, this, &MainWindow::StopRunAndWait);
    FitFrame();
}

MainWindow::~MainWindow() {
    // A run still going (the application left its loops) stops after the rows in flight.
    run_.reset();
    qApp->removeEventFilter(escapeFilter_.get());
    // The view goes before the model, and the model before the list it watches.
    delete fileListView_;
    delete fileListModel_;
}

void MainWindow::Centre() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect whole = screen->geometry();  // the whole screen, not the work area
    // A top-level widget's position is its frame's.
    const QSize outer = size().grownBy(fittedFrame_);
    move(whole.x() + (whole.width() - outer.width()) / 2, whole.y() + (whole.height() - outer.height()) / 2);
}

bool MainWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    switch (event->type()) {
        case QEvent::Show:
            // The native window exists now and is not yet mapped.
            window::AskForFixedFrame(windowHandle());
            break;
        case QEvent::Move:
        case QEvent::WindowActivate:
            // A window manager's frame shows itself in the margins only once
            // it has taken the window; each time they change, fit again.
            FitFrame();
            break;
        default:
            break;
    }
    return handled;
}

void MainWindow::FitFrame() {
    const QMargins frame = windowHandle() && isVisible() ? windowHandle()->frameMargins() : QMargins();
    if (fitted_ && frame == fittedFrame_) return;
    fitted_ = true;
    fittedFrame_ = frame;
    const QSize client = window::ClientSizeInside(frame);
    setFixedSize(client);
    // Docked along the top across the whole width, as tall as its buttons need.
    toolBar_->setGeometry(0, 0, client.width(), toolBar_->LayOut(client.width()));
    Centre();
}

int MainWindow::FormatSelection() {
    return formatBox_->currentIndex();
}

std::string MainWindow::OutputDirectory() {
    return outputDirectory_.empty() ? platform::OutputDirectory() : outputDirectory_;
}

void MainWindow::ShowMessage(const std::string& text) {
    window::ShowInformation(this, text);
}

void MainWindow::ToolbarClicked(int position) {
    if (run_) return;
    if (position == ui::kToolbarStart) {
        StartClicked();
        return;
    }
    ui::RunToolbarCommand(position, fileList_, *dialogs_, *this);
}

void MainWindow::StartClicked() {
    if (run_) return;
    if (fileList_.RowCount() < 1) {
        // The message, as the run shows it; nothing is converted.
        conversion::StartConversion(fileList_, *this);
        return;
    }
    ui::ClearResults(fileList_);
    const int total = fileList_.RowCount();
    run_ = std::make_unique<ui::WindowRun>(
        fileList_, FormatSelection(), OutputDirectory(),
        [this] { QMetaObject::invokeMethod(this, &MainWindow::TakeFinishedRows, Qt::QueuedConnection); },
        runWorkers_);
    runFinishedRows_ = 0;
    RunInputFilter inputFilter;
    qApp->installEventFilter(&inputFilter);
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    setWindowTitle(QString::fromUtf8(ui::ProgressTitle(0, total, window::kWindowTitle)));

    QEventLoop loop;
    runLoop_ = &loop;
    run_->Start();
    // Paint and system events go on; the run wakes the loop after each row.
    if (!run_->Over()) loop.exec();
    runLoop_ = nullptr;
    // The loop also ends when the application leaves all its loops: the
    // rows in flight are finished all the same.
    if (!run_->Over()) run_->RequestStop();
    run_->Wait();
    TakeFinishedRows();
    run_.reset();

    QApplication::restoreOverrideCursor();
    qApp->removeEventFilter(&inputFilter);
    setWindowTitle(QString::fromUtf8(window::kWindowTitle));
    if (closeAfterRun_) {
        closeAfterRun_ = false;
        close();
    }
}

void MainWindow::TakeFinishedRows() {
    if (!run_) return;
    int last = -1;
    for (const ui::FinishedRow& row : run_->TakeFinishedRows()) {
        ui::ApplyFinishedRow(fileList_, row);
        last = row.row;
    }
    if (last >= 0) {
        runFinishedRows_ = last + 1;
        fileListView_->scrollTo(fileListModel_->index(last, 1), QAbstractItemView::EnsureVisible);
        setWindowTitle(QString::fromUtf8(ui::ProgressTitle(runFinishedRows_, run_->RowCount(), window::kWindowTitle)));
    }
    if (run_->Over() && runLoop_) runLoop_->quit();
}

void MainWindow::StopRunAndWait() {
    if (!run_) return;
    run_->RequestStop();
    run_->Wait();
    TakeFinishedRows();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (run_ && !run_->Over()) {
        // No question is asked: the run stops after the rows in flight, and
        // the window closes when they are finished.
        run_->RequestStop();
        closeAfterRun_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void MainWindow::ShowListSelection() {
    QItemSelectionModel* selection = fileListView_->selectionModel();
    const int row = fileList_.SelectedRow();
    if (row < 0) {
        selection->clearSelection();
    } else {
        selection->select(fileListModel_->index(row, 0),
                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!TakeDrag(event)) event->ignore();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (!TakeDrag(event)) event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event) {
    if (!TakeDrag(event)) {
        event->ignore();
        return;
    }
    ui::AddDroppedPaths(fileList_, LocalPaths(event->mimeData()));
}

// A run on a live window: the window repaints and shows each row's result as
// it lands, takes no input until the run is over (nothing given during it is
// replayed afterwards), shows the progress in its title and closes, when
// asked, once the rows in flight are finished. Each row's tooltip says where
// its file went or why not.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWindow>
#include <functional>

#include "app/window/file_list_view.h"
#include "app/window/main_window.h"
#include "app/window/tool_bar.h"
#include "app/window_settings.h"
#include "window_support.h"

using window_testing::Results;
using window_testing::TestWindow;

namespace {

// A picture of noise: slow to reduce and to compress, so that a run of a
// few of them lasts long enough to act during it.
void WriteNoisePicture(const QString& path, int side) {
    // RGB888 takes three bytes a pixel, so a line holds side * 3 bytes of picture: 2700 for a side
    // of 900, 48 for one of 16. The loop below fills just these and leaves alone whatever padding
    // a scan line may have.
    QImage picture(side, side, QImage::Format_RGB888);
    // The side is also the seed, so a given size yields the same noise each time and the pictures
    // don't differ from one run of the tests to the next.
    QRandomGenerator noise{quint32(side)};
    for (int y = 0; y < side; ++y) {
        uchar* line = picture.scanLine(y);
        // generate() gives 32 bits and the cast keeps the lowest eight.
        for (int x = 0; x < side * 3; ++x) line[x] = uchar(noise.generate());
    }
    picture.save(path, "BMP");
}

// Rows alternating a big and a small picture, `count` in all.
QStringList MixedPictures(const QTemporaryDir& folder, int count) {
    const QString big = folder.filePath(QStringLiteral("big.bmp"));
    const QString small = folder.filePath(QStringLiteral("small.bmp"));
    // Each picture is made once and then copied per row. Both originals stay in the folder without
    // a row of their own; the small one serves later as the file that is dropped.
    WriteNoisePicture(big, 900);
    WriteNoisePicture(small, 16);
    QStringList paths;
    for (int row = 0; row < count; ++row) {
        // Even rows are big and odd ones small: big-0.bmp, small-1.bmp, big-2.bmp. The row number
        // keeps the names apart, which QFile::copy needs because it doesn't overwrite, and it
        // keeps the converted files apart too.
        const QString name = QStringLiteral("%1-%2.bmp").arg(row % 2 ? "small" : "big").arg(row);
        QFile::copy(row % 2 ? small : big, folder.filePath(name));
        paths << folder.filePath(name);
    }
    return paths;
}

void AddRows(conversion::FileList& list, const QStringList& paths) {
    for (const QString& path : paths) list.AppendRow(path.toStdString(), QFileInfo(path).fileName().toStdString());
}

// Calls `act` with the row whose result has just been shown, row by row.
void OnEachResult(MainWindow& window, QObject* context, std::function<void(int)> act) {
    // The connection lives as long as `context`. `act` is copied into it but the window is held by
    // reference, so the context must not outlive the window.
    QObject::connect(window.fileListView()->model(), &QAbstractItemModel::dataChanged, context,
                     [&window, act](const QModelIndex& from, const QModelIndex&) {
                         // Column 2 holds the result. An empty text there is the clearing at the
                         // start of a run, not a result, and must not count as one.
                         if (from.column() != 2 || from.data().toString().isEmpty()) return;
                         // Results written while no run is on, such as those a test fills in
                         // itself, don't reach `act`.
                         if (window.running()) act(from.row());
                     });
}

// Puts the click in the event queue, where it waits until events are next processed, unlike
// QTest::mouseClick, which delivers before it returns. The queue takes ownership of the events, so
// they must come from new. The release names the left button as its cause but no button as still
// held.
void PostClick(QWidget* widget, QPoint at) {
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QCoreApplication::postEvent(widget, new QMouseEvent(type, QPointF(at), widget->mapToGlobal(QPointF(at)),
                                                            Qt::LeftButton, type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                                            Qt::NoModifier));
    }
}

// Posted to the widget itself, so the key reaches it whether or not it has the focus.
void PostKey(QWidget* widget, int key) {
    QCoreApplication::postEvent(widget, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
    QCoreApplication::postEvent(widget, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
}

// Hidden and system files are listed too, so that a temporary file left behind shows up in the
// comparison. Subfolders are not listed. The order is by name, not by row.
QStringList FilesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

}  // namespace

// Qt Test finds the private slots through the meta-object and runs each as a test, which is why
// the class needs Q_OBJECT and the .moc file included at the end. A slot ending in _data fills the
// table for the test of the same name.
class RunTest : public QObject {
    Q_OBJECT
private slots:
    void InputDuringARunIsDiscardedAndTheWindowLives();
    void ClosingStopsTheRunAfterTheRowsInFlight_data();
    void ClosingStopsTheRunAfterTheRowsInFlight();
    void ResultsOfTheLastRunAreClearedAtTheStart();
    void RowTooltipsSayWhereOrWhy();
    void DeleteKeyRemovesTheSelectedRow();
};

void RunTest::InputDuringARunIsDiscardedAndTheWindowLives() {
    QTemporaryDir sources, output;
    TestWindow test(output.path());
    MainWindow& window = *test.window;
    conversion::FileList& list = window.fileList();
    const int rowCount = 24;
    AddRows(list, MixedPictures(sources, rowCount));
    // With two workers a small picture can be done before the big one ahead of it, as row 1 before
    // row 0. That makes the check of the order below meaningful.
    window.SetRunWorkers(2);
    window.formatBox()->setCurrentIndex(1);  // GIF: the reduction makes big rows slow
    // The selection gives the keys something to change: a Delete let through would leave 23 rows,
    // and a Down would move the selection from row 0 to row 1.
    window.fileListView()->selectRow(0);
    QCOMPARE(list.SelectedRow(), 0);
    const QString title = QString::fromUtf8(window::kWindowTitle);

    // The drag and drop events posted below carry only a pointer to this object, so it must live
    // until they are delivered, which may be as late as the wait after the run.
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(sources.filePath(QStringLiteral("small.bmp")))});
    int paintsDuringTheRun = 0;
    struct PaintCounter : QObject {
        int& paints;
        explicit PaintCounter(int& count) : paints(count) {}
        // Returns false so that the paint still reaches the list; the filter only counts.
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter(paintsDuringTheRun);
    QStringList titles;
    connect(&window, &QWidget::windowTitleChanged, &counter, [&](const QString& shown) { titles << shown; });
    QList<int> wrongOrder, notInView;
    bool busyCursorThroughout = true;
    bool actedOnce = false;
    // Declared after all that the handlers below capture, so it is destroyed first and its
    // connections end before those variables do.
    QObject context;
    OnEachResult(window, &context, [&](int row) {
        // Earlier rows have their results, later ones none yet.
        for (int other = 0; other < rowCount; ++other) {
            // At row 3, for example, rows 0 to 3 must have a text and rows 4 to 23 must be empty.
            // A result shown too early or too late records the row at which it was noticed.
            if (list.GetCell(other, 2).empty() != (other > row)) wrongOrder << row;
        }
        // Looked at for every result, not just the first, so a cursor given back halfway through
        // the run is noticed.
        const QCursor* cursor = QApplication::overrideCursor();
        busyCursorThroughout = busyCursorThroughout && cursor && cursor->shape() == Qt::WaitCursor;
        if (actedOnce) return;
        actedOnce = true;
        // Installed only at the first result, so that the paints from showing the window and
        // filling the list don't count.
        window.fileListView()->viewport()->installEventFilter(&counter);
        // Start again (button and toolbar), empty the list, delete and move
        // by keys, choose another format, drop a file: given now, all of it
        // must come to nothing, now and after the run.
        PostClick(window.startButton(), window.startButton()->rect().center());
        PostClick(window.toolBar()->ButtonAt(8), window.toolBar()->ButtonAt(8)->rect().center());
        PostClick(window.toolBar()->ButtonAt(6), window.toolBar()->ButtonAt(6)->rect().center());
        PostKey(window.fileListView(), Qt::Key_Delete);
        PostKey(window.fileListView(), Qt::Key_Down);
        PostKey(window.formatBox(), Qt::Key_Down);
        // These two are delivered at once, in the middle of the run, while the posted ones above
        // and below wait in the queue. Input has to be refused on both ways in.
        QTest::mouseClick(window.startButton(), Qt::LeftButton);
        QTest::keyClick(window.fileListView(), Qt::Key_Delete);
        QWindow* handle = window.windowHandle();
        const QPoint point(4, 60);
        // Sent to the native window's QWindow, where the platform's own drags arrive, and not to a
        // widget. The enter comes before the drop, as in a real drag.
        QCoreApplication::postEvent(handle, new QDragEnterEvent(point, Qt::CopyAction, &dropped, Qt::LeftButton, {}));
        QCoreApplication::postEvent(handle, new QDropEvent(QPointF(point), Qt::CopyAction, &dropped, Qt::LeftButton, {}));
    });
    connect(&window, &QWidget::windowTitleChanged, &context, [&](const QString&) {
        if (!window.running() || list.GetCell(0, 2).empty()) return;
        int shown = 0;
        while (shown < rowCount && !list.GetCell(shown, 2).empty()) ++shown;
        // The latest result is in row shown - 1: with rows 0 to 4 filled, shown is 5 and row 4
        // must be at least partly inside the viewport. The list therefore has to scroll along with
        // the run. The check above for an empty row 0 keeps this index from becoming -1.
        const QRect rowPlace = window.fileListView()->visualRect(window.fileListView()->model()->index(shown - 1, 1));
        if (!window.fileListView()->viewport()->rect().intersects(rowPlace)) notInView << shown - 1;
    });

    // All checks from here on rely on this click returning only once the run is over.
    QTest::mouseClick(window.startButton(), Qt::LeftButton);
    window.fileListView()->viewport()->removeEventFilter(&counter);
    QTest::qWait(200);  // anything kept back would be replayed by now

    QVERIFY(actedOnce);
    QCOMPARE(wrongOrder, QList<int>());
    QCOMPARE(notInView, QList<int>());
    QVERIFY(busyCursorThroughout);
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QVERIFY2(paintsDuringTheRun > 0, "the list was never painted during the run");
    QCOMPARE(list.RowCount(), rowCount);
    QCOMPARE(list.SelectedRow(), 0);
    // The posted Down key would have moved the format box from 1 to 2.
    QCOMPARE(window.formatBox()->currentIndex(), 1);
    QCOMPARE(Results(list), QStringList(rowCount, QStringLiteral("成功")));
    // One run: its progress counted up once, then the plain title.
    QVERIFY(titles.size() >= 3);
    QCOMPARE(titles.front(), QStringLiteral("0/%1 - ").arg(rowCount) + title);
    QCOMPARE(titles.back(), title);
    QCOMPARE(titles[titles.size() - 2], QStringLiteral("%1/%1 - ").arg(rowCount) + title);
    // A second run, started by one of the clicks, would end with the plain title once more and
    // make this 2.
    QCOMPARE(titles.count(title), 1);
    QCOMPARE(window.windowTitle(), title);
    // One file per row: a file more would come from the dropped picture or from something left
    // over.
    QCOMPARE(FilesIn(output.path()).size(), rowCount);
}

void RunTest::ClosingStopsTheRunAfterTheRowsInFlight_data() {
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("close button") << false;
    QTest::newRow("Esc") << true;
}

void RunTest::ClosingStopsTheRunAfterTheRowsInFlight() {
    QFETCH(bool, byEscape);
    QTemporaryDir sources, output;
    TestWindow test(output.path());
    MainWindow& window = *test.window;
    conversion::FileList& list = window.fileList();
    const int rowCount = 30;
    AddRows(list, MixedPictures(sources, rowCount));
    window.SetRunWorkers(2);
    window.formatBox()->setCurrentIndex(2);  // PNG
    QObject context;
    bool asked = false;
    OnEachResult(window, &context, [&](int) {
        // Only the first result asks. Rows still in flight bring further results after it, and
        // these must not ask again.
        if (asked) return;
        asked = true;
        if (byEscape) QTest::keyClick(window.fileListView(), Qt::Key_Escape);
        else window.close();
        // Asked, not yet closed: the rows in flight are finished first.
        QVERIFY(window.isVisible());
    });
    // Returns when the run has stopped, so the window must already be hidden at the checks that
    // follow. The window object itself still belongs to `test`, so its list can be read after the
    // closing.
    QTest::mouseClick(window.startButton(), Qt::LeftButton);
    QVERIFY(asked);
    QVERIFY(!window.isVisible());

    // The first rows read 成功 and have their files; the rest read nothing
    // and have none; no partial or temporary file is left.
    const QStringList results = Results(list);
    const int finished = int(results.count(QStringLiteral("成功")));
    // At least the row that triggered the closing is finished, and fewer than all 30 are, or the
    // closing would have stopped nothing.
    QVERIFY2(finished >= 1 && finished < rowCount, qPrintable(results.join(',')));
    QStringList expectedFiles;
    for (int row = 0; row < rowCount; ++row) {
        // The successes must be an unbroken block from the top. With three finished, rows 0 to 2
        // read 成功, rows 3 to 29 are empty, and the files are big-0.png, small-1.png and big-2.png.
        QCOMPARE(results[row], row < finished ? QStringLiteral("成功") : QString());
        if (row < finished) expectedFiles << QFileInfo(QString::fromStdString(list.GetCell(row, 1))).baseName() + ".png";
    }
    // Gathered by row, the names run big-0, small-1, big-2; FilesIn gives them by name, as big-0,
    // big-2, small-1.
    expectedFiles.sort();
    QCOMPARE(FilesIn(output.path()), expectedFiles);
}

void RunTest::ResultsOfTheLastRunAreClearedAtTheStart() {
    QTemporaryDir sources, output;
    TestWindow test(output.path());
    MainWindow& window = *test.window;
    conversion::FileList& list = window.fileList();
    AddRows(list, MixedPictures(sources, 4));
    // Stands for an earlier run. It is written before OnEachResult connects, so it isn't taken for
    // results of the run under test.
    for (int row = 0; row < 4; ++row) list.SetCell(row, 2, "失败");
    QStringList seenAtFirstResult;
    QObject context;
    OnEachResult(window, &context, [&](int) {
        // Holds four entries after the first call, even if some are empty texts, so later results
        // don't replace it.
        if (seenAtFirstResult.isEmpty()) seenAtFirstResult = Results(list);
    });
    window.SetRunWorkers(1);
    QTest::mouseClick(window.startButton(), Qt::LeftButton);
    // The old texts must all be gone by the first result. If each row were cleared only when its
    // turn came, rows 1 to 3 would still read 失败 here.
    QCOMPARE(seenAtFirstResult, QStringList({"成功", "", "", ""}));
    QCOMPARE(Results(list), QStringList(4, QStringLiteral("成功")));
}

void RunTest::RowTooltipsSayWhereOrWhy() {
    QTemporaryDir sources, output;
    window_testing::WriteSmallBmp(sources.filePath(QStringLiteral("good.bmp")));
    // The eight bytes of the PNG signature, eight of text and the literal's closing zero make 17:
    // the file starts like a PNG but has no picture behind it.
    window_testing::WriteText(sources.filePath(QStringLiteral("damaged.png")), QByteArray("\x89PNG\r\n\x1a\n garbage", 17));
    struct Case {
        const char* file;
        QString outputFolder;
        QString result;
        QString tooltip;  // after the run
    };
    // Never created, so the source can be read but its result can't be written.
    const QString missingFolder = output.filePath(QStringLiteral("gone"));
    // The missing and the damaged file give the same result text and differ only in the tooltip.
    // No case chooses a format, so the good picture becomes a JPG, the window's default.
    const Case cases[] = {
        {"good.bmp", output.path(), QStringLiteral("成功"), output.filePath(QStringLiteral("good.jpg"))},
        {"missing.png", output.path(), QStringLiteral("未知格式"), QStringLiteral("文件不存在")},
        {"damaged.png", output.path(), QStringLiteral("未知格式"), QStringLiteral("文件已损坏或格式不支持")},
        {"good.bmp", missingFolder, QStringLiteral("失败"), QStringLiteral("无法写入 ") + missingFolder},
    };
    for (const Case& c : cases) {
        const QString source = sources.filePath(QString::fromUtf8(c.file));
        TestWindow test(c.outputFolder);
        MainWindow& window = *test.window;
        window.fileList().AppendRow(source.toStdString(), c.file);
        // Used again after the run. A plain QModelIndex stays good for that only while no row is
        // removed and the model isn't reset.
        const QModelIndex cell = window.fileListView()->model()->index(0, 1);
        // Before the run the row names its source.
        QCOMPARE(cell.data(Qt::ToolTipRole).toString(), source);
        QTest::mouseClick(window.startButton(), Qt::LeftButton);
        QCOMPARE(Results(window.fileList()), QStringList({c.result}));
        QCOMPARE(cell.data(Qt::ToolTipRole).toString(), c.tooltip);
        // The result's own cell gives the same tooltip as the path's cell.
        QCOMPARE(window.fileListView()->model()->index(0, 2).data(Qt::ToolTipRole).toString(), c.tooltip);
    }
}

void RunTest::DeleteKeyRemovesTheSelectedRow() {
    struct Case {
        int selected;
        Qt::KeyboardModifiers modifiers;
        QStringList namesAfter;
        int boxes;  // "请选择需要删除的文件名！", as 删除 shows it
    };
    // Delete on row 1 removes it without asking. With nothing selected, marked by -1, no row goes
    // and one box opens. With Shift held the key does nothing, not even open the box.
    const Case cases[] = {
        {1, Qt::NoModifier, {"0.bmp", "2.bmp"}, 0},
        {-1, Qt::NoModifier, {"0.bmp", "1.bmp", "2.bmp"}, 1},
        {1, Qt::ShiftModifier, {"0.bmp", "1.bmp", "2.bmp"}, 0},
    };
    for (const Case& c : cases) {
        TestWindow test;
        conversion::FileList& list = test.window->fileList();
        // The paths need not exist, since nothing here is converted.
        for (int row = 0; row < 3; ++row) list.AppendRow("/p/" + std::to_string(row) + ".bmp", std::to_string(row) + ".bmp");
        if (c.selected >= 0) test.window->fileListView()->selectRow(c.selected);
        // Must be there before the key is pressed: a modal box keeps keyClick from returning until
        // something closes it, and the watcher's timer goes on firing meanwhile.
        window_testing::BoxWatcher watcher;
        QTest::keyClick(test.window->fileListView(), Qt::Key_Delete, c.modifiers);
        QStringList names;
        for (const conversion::FileRow& row : list.rows()) names << QString::fromStdString(row.name);
        QCOMPARE(names, c.namesAfter);
        QCOMPARE(int(watcher.boxes.size()), c.boxes);
    }
}

// The caller owns the test; main deletes it after running it.
QObject* MakeRunTest() {
    return new RunTest;
}

#include "run_test.moc"

// Files and folders dropped onto the window, or named on the program's
// command line, join the list as the dropped-paths command gives them.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QMimeDatabase>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include "app/window/file_list_view.h"
#include "app/window/main_window.h"
#include "app/window/tool_bar.h"
#include "window_support.h"

using window_testing::TestWindow;
using window_testing::WriteText;

namespace {

// A drag that ends at `point` of the window's client area, as the system
// delivers it: enter, move and drop go to the window, which hands them to
// the widget under the point or the nearest parent that takes drops. The
// action the drop was taken with, or IgnoreAction when it was refused.
Qt::DropAction DropAt(MainWindow& window, QPoint point, const QMimeData& data,
                      Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction) {
    QWindow* handle = window.windowHandle();
    QDragEnterEvent enter(point, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &enter);
    QDragMoveEvent move(point, offered, &data, Qt::LeftButton, Qt::NoModifier);
    if (enter.isAccepted()) QCoreApplication::sendEvent(handle, &move);
    if (!enter.isAccepted() || !move.isAccepted()) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(handle, &leave);
        return Qt::IgnoreAction;
    }
    QDropEvent drop(QPointF(point), offered, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &drop);
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

QPoint CentreOf(const QWidget* widget, const QWidget* window) {
    return widget->mapTo(window, widget->rect().center());
}

QStringList Rows(const conversion::FileList& list) {
    QStringList rows;
    for (const conversion::FileRow& row : list.rows()) {
        rows << QString::fromStdString(row.path) + QLatin1Char('|') + QString::fromStdString(row.name);
    }
    return rows;
}

// A folder of pictures and others, a file without an extension and a
// Chinese one beside it; the paths a drop carries, in order.
struct DropMaterial {
    DropMaterial() {
        const QDir root(folder.path());
        root.mkdir(QStringLiteral("pics"));
        for (const char* name : {"A.JPG", "b.webp", "c.HEIC", "d.tif", "notes.txt"}) {
            WriteText(root.filePath(QStringLiteral("pics/") + QString::fromUtf8(name)), "x");
        }
        root.mkdir(QStringLiteral("pics/sub.png"));
        WriteText(root.filePath(QStringLiteral("照片ABC.PNG")), "x");
        WriteText(root.filePath(QStringLiteral("README")), "x");
    }
    QString Path(const char* name) const { return QDir(folder.path()).filePath(QString::fromUtf8(name)); }
    // The rows the command gives the local paths of `urls`.
    QStringList ExpectedRows(const QList<QUrl>& urls) const {
        std::vector<std::string> paths;
        for (const QUrl& url : urls) {
            if (url.isLocalFile()) paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
        }
        conversion::FileList list;
        ui::AddDroppedPaths(list, paths);
        return Rows(list);
    }
    QTemporaryDir folder;
};

}  // namespace

class DropsTest : public QObject {
    Q_OBJECT
private slots:
    void DropAnywhereAddsTheRows_data();
    void DropAnywhereAddsTheRows();
    void DropsOfNothingLocalOrOnlyToMoveAreRefused_data();
    void DropsOfNothingLocalOrOnlyToMoveAreRefused();
    void NoDropWhileAMessageBoxIsOpen();
    void ProgramStartedWithPathsShowsTheirRows();
    void DesktopEntryOffersTheReadersFormats();
};

// Where the drop ends, as an index into the points below.
enum DropTarget { kOnTheRows, kOnTheEmptyRowsArea, kOnTheWindow, kOnTheToolbar, kOnTheStartButton, kOnTheFormatBox };

void DropsTest::DropAnywhereAddsTheRows_data() {
    QTest::addColumn<int>("target");
    QTest::newRow("list") << int(kOnTheRows);
    QTest::newRow("empty list area") << int(kOnTheEmptyRowsArea);
    QTest::newRow("window") << int(kOnTheWindow);
    QTest::newRow("toolbar") << int(kOnTheToolbar);
    QTest::newRow("start button") << int(kOnTheStartButton);
    QTest::newRow("format box") << int(kOnTheFormatBox);
}

void DropsTest::DropAnywhereAddsTheRows() {
    QFETCH(int, target);
    TestWindow test;
    MainWindow& window = *test.window;
    const DropMaterial material;
    window.fileList().AppendRow("/p/old.bmp", "old.bmp");
    const QWidget* rowsArea = window.fileListView()->viewport();
    const QPoint points[] = {
        window.fileListView()->visualRect(window.fileListView()->model()->index(0, 1)).center() +
            rowsArea->mapTo(&window, QPoint(0, 0)),
        rowsArea->mapTo(&window, QPoint(50, rowsArea->height() - 10)),
        QPoint(4, 60),  // between the separator line and the list
        CentreOf(window.toolBar(), &window),
        CentreOf(window.startButton(), &window),
        CentreOf(window.formatBox(), &window),
    };
    const QPoint point = points[target];

    const QList<QUrl> urls = {QUrl::fromLocalFile(material.Path("照片ABC.PNG")),
                              QUrl(QStringLiteral("https://vorlin.test/remote.png")),
                              QUrl::fromLocalFile(material.Path("pics")),
                              QUrl::fromLocalFile(material.Path("missing.png")),
                              QUrl::fromLocalFile(material.Path("README"))};
    QMimeData data;
    data.setUrls(urls);
    QCOMPARE(DropAt(window, point, data), Qt::CopyAction);  // never a move: the source keeps its files

    const QStringList expected = material.ExpectedRows(urls);
    QCOMPARE(expected.size(), 1 + 4 + 1);  // the Chinese file; A.JPG, b.webp, c.HEIC, d.tif; README
    QCOMPARE(Rows(window.fileList()), QStringList({"/p/old.bmp|old.bmp"}) + expected);
    QCOMPARE(expected.front(), material.Path("照片ABC.PNG") + QStringLiteral("|照片abc.png"));
    QCOMPARE(expected.back(), material.Path("README") + QStringLiteral("|readme"));
    // Shown as soon as the drop is over.
    QCOMPARE(window.fileListView()->model()->rowCount(), window.fileList().RowCount());
}

void DropsTest::DropsOfNothingLocalOrOnlyToMoveAreRefused_data() {
    QTest::addColumn<bool>("local");
    QTest::addColumn<int>("offered");
    QTest::addColumn<int>("taken");
    QTest::newRow("web addresses only") << false << int(Qt::CopyAction | Qt::MoveAction) << int(Qt::IgnoreAction);
    QTest::newRow("a move only") << true << int(Qt::MoveAction) << int(Qt::IgnoreAction);
    QTest::newRow("a link only") << true << int(Qt::LinkAction) << int(Qt::LinkAction);
}

void DropsTest::DropsOfNothingLocalOrOnlyToMoveAreRefused() {
    QFETCH(bool, local);
    QFETCH(int, offered);
    QFETCH(int, taken);
    TestWindow test;
    const DropMaterial material;
    QMimeData data;
    data.setUrls({local ? QUrl::fromLocalFile(material.Path("README"))
                        : QUrl(QStringLiteral("https://vorlin.test/a.png"))});
    const QPoint list = CentreOf(test.window->fileListView()->viewport(), test.window.get());
    QCOMPARE(int(DropAt(*test.window, list, data, Qt::DropActions(offered))), taken);
    QCOMPARE(test.window->fileList().RowCount(), taken == Qt::IgnoreAction ? 0 : 1);
}

void DropsTest::NoDropWhileAMessageBoxIsOpen() {
    TestWindow test;
    const DropMaterial material;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(material.Path("README"))});
    const QPoint list = CentreOf(test.window->fileListView()->viewport(), test.window.get());
    Qt::DropAction taken = Qt::CopyAction;
    bool boxWasOpen = false;
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        boxWasOpen = box != nullptr;
        taken = DropAt(*test.window, list, data);
        if (box) box->close();
    });
    test.window->ShowMessage("请添加图片文件");
    QVERIFY(boxWasOpen);
    QCOMPARE(taken, Qt::IgnoreAction);
    QCOMPARE(test.window->fileList().RowCount(), 0);
    QCOMPARE(DropAt(*test.window, list, data), Qt::CopyAction);  // and once it has closed, the drop is taken
    QCOMPARE(test.window->fileList().RowCount(), 1);
}

void DropsTest::ProgramStartedWithPathsShowsTheirRows() {
    // Started from a folder of its own with a relative file, a folder, a
    // missing path and a file without an extension, the program shows what
    // the command gives those paths; the rows area of its picture is the
    // rows area of a window holding them.
    const DropMaterial material;
    const QString picture = material.Path("window.png");
    QProcess program;
    program.setWorkingDirectory(material.folder.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("IMGBATCH_SCREENSHOT_FILE"), picture);
    program.setProcessEnvironment(environment);
    const QStringList arguments = {QStringLiteral("照片ABC.PNG"), material.Path("pics"), material.Path("missing.png"),
                                   QStringLiteral("README")};
    program.start(QStringLiteral(IMGBATCH_PROGRAM), arguments);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitCode(), 0);

    TestWindow here;
    std::vector<std::string> paths;
    for (const char* path : {"照片ABC.PNG", "pics", "missing.png", "README"}) {
        paths.push_back(QFile::encodeName(material.Path(path)).toStdString());
    }
    ui::AddDroppedPaths(here.window->fileList(), paths);
    QCOMPARE(here.window->fileList().RowCount(), 1 + 4 + 1);
    QWidget* rowsArea = here.window->fileListView()->viewport();
    const QRect area(rowsArea->mapTo(here.window.get(), QPoint(0, 0)), rowsArea->size());
    const QImage shown = QImage(picture).convertToFormat(QImage::Format_RGB32).copy(area);
    const QImage expected = here.window->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(area);
    QCOMPARE(shown.size(), expected.size());
    QVERIFY(shown == expected);

    // Without arguments the list starts empty, as it always has.
    program.start(QStringLiteral(IMGBATCH_PROGRAM), {});
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitCode(), 0);
    TestWindow empty;
    QVERIFY(QImage(picture).convertToFormat(QImage::Format_RGB32).copy(area) ==
            empty.window->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(area));
    QVERIFY(QImage(picture).convertToFormat(QImage::Format_RGB32).copy(area) != shown);
}

void DropsTest::DesktopEntryOffersTheReadersFormats() {
    QFile entry(QStringLiteral(IMGBATCH_WINDOW_BUILD_DIR "/imgbatch.desktop"));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'));
    // The files a desktop opens with the program, or drops onto its icon, go onto its command line.
    QVERIFY(lines.filter(QRegularExpression(QStringLiteral("^Exec=.* %F$"))).size() == 1);
    const QStringList mimeLines = lines.filter(QRegularExpression(QStringLiteral("^MimeType=")));
    QCOMPARE(mimeLines.size(), 1);
    const QStringList offered = mimeLines.front().mid(9).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    const QMimeDatabase database;
    for (const QString& name : offered) {
        const QMimeType type = database.mimeTypeForName(name);
        QVERIFY2(type.isValid() && type.name().startsWith(QLatin1String("image/")), qPrintable(name));
    }
    // Every extension the readers know whose picture type the system names is offered.
    for (const char* extension : ui::kReaderExtensions) {
        const QMimeType type = database.mimeTypeForFile(QStringLiteral("x.") + QLatin1String(extension),
                                                        QMimeDatabase::MatchExtension);
        if (!type.name().startsWith(QLatin1String("image/"))) continue;
        QStringList names = type.aliases();
        names << type.name();
        bool listed = false;
        for (const QString& name : names) listed = listed || offered.contains(name);
        QVERIFY2(listed, extension);
    }
    for (const char* newer : {"image/webp", "image/heic", "image/heif", "image/avif", "image/jxl"}) {
        QVERIFY2(offered.contains(QLatin1String(newer)), newer);
    }
}

QObject* MakeDropsTest() {
    return new DropsTest;
}

#include "drops_test.moc"

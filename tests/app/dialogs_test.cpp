// The real file dialogs: their settings, and what they hand back when the
// user accepts or cancels them.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "ui/qt/qt_file_dialogs.h"
#include "window_support.h"

namespace {

// Runs `answer` on the file dialog once it is open.
void WhenDialogOpens(std::function<void(QFileDialog*)> answer) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        answer(dialog);
    });
    timer->start();
}

QStringList Entries(const std::vector<std::string>& paths) {
    QStringList list;
    for (const std::string& path : paths) list << QString::fromStdString(path);
    return list;
}

}  // namespace

class DialogsTest : public QObject {
    Q_OBJECT
private slots:
    void FilterTextBecomesSixEntries();
    void OpenFilesDialogSettingsAndAnswer();
    void OpenFilesTakesASelectionOfAnySize();
    void CancelYieldsNothing();
    void FolderBrowserSettingsAndAnswer();
};

void DialogsTest::FilterTextBecomesSixEntries() {
    QCOMPARE(ui::QtFilterEntries(ui::kFileFilter),
             QStringList({"图片文件 (*.bmp *.jpg *.gif *.png *.ico)", "BMP文件 (*.bmp)", "JPG文件 (*.jpg)",
                          "GIF文件 (*.gif)", "PNG文件 (*.png)", "ICO文件 (*.ico)"}));
    QCOMPARE(ui::QtFilterEntries("A|*.a|B|*.b;*.c"), QStringList({"A (*.a)", "B (*.b *.c)"}));
    QCOMPARE(ui::QtFilterEntries(""), QStringList());
}

void DialogsTest::OpenFilesDialogSettingsAndAnswer() {
    QTemporaryDir folder;
    for (const char* name : {"b.png", "A.BMP", "notes.txt"}) window_testing::WriteText(folder.filePath(name), "x");
    struct Case {
        QString typed;
        QStringList chosen;
    };
    const Case cases[] = {
        {"\"b.png\" \"A.BMP\"", {"A.BMP", "b.png"}},
        {"notes.txt", {"notes.txt"}},  // typed: the filter governs only the listing
        {"missing.png", {}},           // refused by the dialog, which stays open
    };
    for (const Case& c : cases) {
        QString title, selectedFilter;
        QStringList filters;
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        int listed = -1;
        WhenDialogOpens([&](QFileDialog* dialog) {
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            selectedFilter = dialog->selectedNameFilter();
            mode = dialog->fileMode();
            dialog->setDirectory(folder.path());
            auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
            QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 2);
            listed = view->model()->rowCount(view->rootIndex());
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(c.typed);
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
            if (dialog->isVisible()) QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        });
        window_testing::BoxWatcher refusals;
        ui::QtFileDialogs dialogs;
        QStringList got = Entries(dialogs.PickFiles(ui::kOpenFilesTitle, ui::kFileFilter));
        QCOMPARE(refusals.boxes.size(), size_t(c.chosen.isEmpty() ? 1 : 0));
        got.sort();  // the dialog's own order
        QStringList expected;
        for (const QString& name : c.chosen) expected << folder.filePath(name);
        QCOMPARE(got, expected);
        QCOMPARE(title, QStringLiteral("打开单个或多个文件"));
        QCOMPARE(filters, ui::QtFilterEntries(ui::kFileFilter));
        QCOMPARE(selectedFilter, filters.front());
        QCOMPARE(mode, QFileDialog::ExistingFiles);
        QCOMPARE(listed, 2);  // A.BMP and b.png whatever their letter case, not notes.txt
    }
}

void DialogsTest::OpenFilesTakesASelectionOfAnySize() {
    QTemporaryDir folder;
    QStringList expected;
    qsizetype answerBytes = folder.path().toUtf8().size() + 2;
    for (int i = 0; i < 1800; ++i) {
        const QString name = QStringLiteral("holiday-photograph-number-%1.png").arg(i, 4, 10, QLatin1Char('0'));
        window_testing::WriteText(folder.filePath(name), "x");
        expected << folder.filePath(name);
        answerBytes += name.toUtf8().size() + 1;
    }
    QVERIFY(answerBytes > 61440);
    WhenDialogOpens([&](QFileDialog* dialog) {
        dialog->setDirectory(folder.path());
        auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
        auto* model = dialog->findChild<QFileSystemModel*>();
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(model->index(folder.path())), 1800, 20000);
        view->selectAll();
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    ui::QtFileDialogs dialogs;
    const std::vector<std::string> paths = dialogs.PickFiles(ui::kOpenFilesTitle, ui::kFileFilter);
    QStringList got = Entries(paths);
    got.sort();
    QCOMPARE(got, expected);
}

void DialogsTest::CancelYieldsNothing() {
    ui::QtFileDialogs dialogs;
    WhenDialogOpens([](QFileDialog* dialog) { QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection); });
    QVERIFY(dialogs.PickFiles(ui::kOpenFilesTitle, ui::kFileFilter).empty());
    WhenDialogOpens([](QFileDialog* dialog) { QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection); });
    QVERIFY(dialogs.BrowseForFolder(ui::kFolderPrompt).empty());
}

void DialogsTest::FolderBrowserSettingsAndAnswer() {
    QTemporaryDir folder;
    QDir(folder.path()).mkdir(QStringLiteral("图片"));
    const QString chosen = folder.filePath(QStringLiteral("图片"));
    QString title, prompt;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    bool dirsOnly = false;
    WhenDialogOpens([&](QFileDialog* dialog) {
        title = dialog->windowTitle();
        prompt = dialog->labelText(QFileDialog::LookIn);
        mode = dialog->fileMode();
        dirsOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
        dialog->setDirectory(chosen);
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    ui::QtFileDialogs dialogs;
    const std::string path = dialogs.BrowseForFolder(ui::kFolderPrompt);
    QCOMPARE(title, QStringLiteral("请选择目录"));
    QCOMPARE(prompt, QStringLiteral("请选择目录"));
    QCOMPARE(mode, QFileDialog::Directory);
    QVERIFY(dirsOnly);
    QCOMPARE(QString::fromStdString(path), chosen);
    QCOMPARE(path, chosen.toUtf8().toStdString());  // the file system's bytes
}

QObject* MakeDialogsTest() {
    return new DialogsTest;
}

#include "dialogs_test.moc"

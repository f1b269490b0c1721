// The real file dialogs: their settings, where they start, the texts they
// show, and what they hand back when the user accepts or cancels them.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <functional>

#include "ui/qt/folder_dialog.h"
#include "ui/qt/qt_file_dialogs.h"
#include "window_support.h"

namespace {

// Runs `answer` on the dialog of type `Dialog` once it is open.
template <typename Dialog>
void WhenDialogOpens(std::function<void(Dialog*)> answer) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    // PickFiles and BrowseForFolder block until their dialog closes, so the answer is armed
    // beforehand and runs from this timer inside the dialog's own event loop. While another kind
    // of modal widget is active, or the dialog isn't visible yet, the tick does nothing and the
    // next one looks again.
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        // The timer stops before the answer runs: answers wait with QTRY_COMPARE or qWait, which
        // process events, and a live timer would enter the same answer a second time. deleteLater
        // is used because this code is still running from the timer's own signal.
        timer->stop();
        timer->deleteLater();
        answer(dialog);
    });
    timer->start();
}

// Call it before PickFiles; called after, it would wait for the next file dialog. One call answers
// one dialog, so each PickFiles in a loop needs its own.
void WhenFileDialogOpens(std::function<void(QFileDialog*)> answer) {
    WhenDialogOpens<QFileDialog>(std::move(answer));
}

void WhenFolderDialogOpens(std::function<void(ui::FolderDialog*)> answer) {
    WhenDialogOpens<ui::FolderDialog>(std::move(answer));
}

// Queued, so the answer that calls it finishes first and the dialog closes once control is back in
// its event loop. Lines after Cancel may still use the dialog.
void Cancel(QDialog* dialog) {
    QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
}

// A text a user reads in Chinese: no run of two or more Latin letters.
bool ReadsChinese(const QString& text) {
    // Single letters pass, so "A" reads as Chinese but "4.9 KB" does not; a caller expecting units
    // or format names strips them first.
    static const QRegularExpression latinWord(QStringLiteral("[A-Za-z]{2,}"));
    return !text.contains(latinWord);
}

// Decodes the paths as UTF-8 and keeps their order; callers that compare whole lists sort the
// result themselves.
QStringList Entries(const std::vector<std::string>& paths) {
    QStringList list;
    for (const std::string& path : paths) list << QString::fromStdString(path);
    return list;
}

}  // namespace

// Qt Test runs each private slot as a test of its own, except that a slot ending in _data supplies
// rows to the slot it is named after. Dialog tests arm an answer, make the blocking call, then
// check what the answer noted down in local variables.
class DialogsTest : public QObject {
    Q_OBJECT
private slots:
    void FilterTextBecomesEightEntries();
    void OpenFilesDialogSettingsAndAnswer();
    void OpenFilesTakesASelectionOfAnySize();
    void CancelYieldsNothing();
    void FolderBrowserSettingsAndAnswer();
    void FolderBrowserKeepsTheDesktopInView();
    void FolderBrowserShowsFoldersOnly();
    void EachDialogStartsInItsOwnFolder();
    void DetailsAreInChinese();
    void SizesInChineseUnits_data();
    void SizesInChineseUnits();
};

void DialogsTest::FilterTextBecomesEightEntries() {
    QStringList allPictures;
    // Built from the readers' own table, so an extension added there must also turn up in the
    // filter text's all-pictures entry, in the same order.
    for (const char* extension : ui::kReaderExtensions) allPictures << QStringLiteral("*.") + extension;
    QCOMPARE(ui::QtFilterEntries(ui::kFileFilter),
             QStringList({"图片文件 (*.bmp *.jpg *.gif *.png *.ico)", "BMP文件 (*.bmp)", "JPG文件 (*.jpg)",
                          "GIF文件 (*.gif)", "PNG文件 (*.png)", "ICO文件 (*.ico)",
                          "所有图片文件 (" + allPictures.join(' ') + ")",
                          // Every file: Qt's "*.*" would want a dot in the name.
                          "所有文件 (*)"}));
    // Labels and patterns alternate between bars, and a semicolon inside a pattern becomes the
    // space Qt expects: "B|*.b;*.c" gives "B (*.b *.c)".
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
    // What is typed in the name box, and the names that should come back. Several names are typed
    // in quotes, and an empty list means the dialog must refuse.
    const Case cases[] = {
        {"\"b.png\" \"A.BMP\"", {"A.BMP", "b.png"}},
        {"notes.txt", {"notes.txt"}},  // typed: the filter governs only the listing
        {"missing.png", {}},           // refused by the dialog, which stays open
    };
    for (const Case& c : cases) {
        QString title, selectedFilter;
        QStringList filters;
        // This and the -1 below differ from the values expected at the end, so an answer that
        // never ran can't pass for a good one.
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        int listed = -1;
        QStringList typeBox;
        WhenFileDialogOpens([&](QFileDialog* dialog) {
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            selectedFilter = dialog->selectedNameFilter();
            mode = dialog->fileMode();
            // fileTypeCombo, listView and fileNameEdit are the object names inside Qt's own widget
            // dialog. A native system dialog has no such children, and findChild would give null.
            auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            for (int entry = 0; entry < types->count(); ++entry) typeBox << types->itemText(entry);
            dialog->setDirectory(folder.path());
            auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
            // The listing is loaded in the background, so the count is waited for. Three files
            // exist, but the first filter leaves out notes.txt.
            QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 2);
            listed = view->model()->rowCount(view->rootIndex());
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(c.typed);
            // Called directly, so the next line can already tell whether the dialog took the name.
            // A refused name leaves it visible, and it then has to be rejected or PickFiles would
            // not return.
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
            if (dialog->isVisible()) QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        });
        // Set up before PickFiles because the refusal box opens while that call is still running.
        // A missing file should give one box, the other cases none.
        window_testing::BoxWatcher refusals;
        ui::QtFileDialogs dialogs;
        QStringList got = Entries(dialogs.PickFiles(ui::kOpenFilesTitle, ui::kFileFilter));
        QCOMPARE(refusals.boxes.size(), size_t(c.chosen.isEmpty() ? 1 : 0));
        got.sort();  // the dialog's own order
        QStringList expected;
        // The names in each case stand in sorted order to match the sorted answer: capitals sort
        // before small letters, so A.BMP precedes b.png.
        for (const QString& name : c.chosen) expected << folder.filePath(name);
        QCOMPARE(got, expected);
        QCOMPARE(title, QStringLiteral("打开单个或多个文件"));
        // The dialog's filters keep their patterns, while the type box and the selected filter
        // checked below carry the label alone.
        QCOMPARE(filters, ui::QtFilterEntries(ui::kFileFilter));
        // The type box names the entries by their labels alone, the first chosen.
        QCOMPARE(typeBox, QStringList({"图片文件", "BMP文件", "JPG文件", "GIF文件", "PNG文件", "ICO文件", "所有图片文件",
                                       "所有文件"}));
        QCOMPARE(selectedFilter, QStringLiteral("图片文件"));
        QCOMPARE(mode, QFileDialog::ExistingFiles);
        QCOMPARE(listed, 2);  // A.BMP and b.png whatever their letter case, not notes.txt
    }
}

void DialogsTest::OpenFilesTakesASelectionOfAnySize() {
    QTemporaryDir folder;
    QStringList expected;
    qsizetype answerBytes = folder.path().toUtf8().size() + 2;
    for (int i = 0; i < 1800; ++i) {
        // Padding to four digits makes text order equal number order, 0999 before 1000, so the
        // expected list needs no sorting.
        const QString name = QStringLiteral("holiday-photograph-number-%1.png").arg(i, 4, 10, QLatin1Char('0'));
        window_testing::WriteText(folder.filePath(name), "x");
        expected << folder.filePath(name);
        answerBytes += name.toUtf8().size() + 1;
    }
    // Guards the test's own premise. Each name has 34 characters and counts 35 bytes, so 1800 of
    // them make 63,000 before the folder's path is added.
    QVERIFY(answerBytes > 61440);
    WhenFileDialogOpens([&](QFileDialog* dialog) {
        dialog->setDirectory(folder.path());
        auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
        auto* model = dialog->findChild<QFileSystemModel*>();
        // selectAll takes in just the rows loaded so far, so all 1800 must be there first. That
        // many can outlast the default wait, hence the longer limit.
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
    WhenFileDialogOpens([](QFileDialog* dialog) { Cancel(dialog); });
    // Cancelling shows up as an empty result, not as an error; the folder browser below does the
    // same with an empty string.
    QVERIFY(dialogs.PickFiles(ui::kOpenFilesTitle, ui::kFileFilter).empty());
    WhenFolderDialogOpens([](ui::FolderDialog* dialog) { Cancel(dialog); });
    QVERIFY(dialogs.BrowseForFolder(ui::kFolderPrompt).empty());
}

void DialogsTest::FolderBrowserSettingsAndAnswer() {
    QTemporaryDir folder;
    // A Chinese name, so the comparisons at the end also cover how the path is encoded.
    QDir(folder.path()).mkdir(QStringLiteral("图片"));
    const QString chosen = folder.filePath(QStringLiteral("图片"));
    QString title, prompt, startedOn;
    QStringList buttons;
    // Each starts as the opposite of what is expected, so the checks below fail if the answer
    // didn't run.
    bool modal = false, editBox = true, okAtStart = false;
    QWidget* owner = nullptr;
    WhenFolderDialogOpens([&](ui::FolderDialog* dialog) {
        title = dialog->windowTitle();
        prompt = dialog->prompt()->text();
        startedOn = dialog->ChosenFolder();
        okAtStart = dialog->okButton()->isEnabled();
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
            buttons << button->text();
            QVERIFY(button->icon().isNull());
        }
        editBox = dialog->findChild<QLineEdit*>() != nullptr;
        modal = dialog->isModal();
        owner = dialog->parentWidget();
        // The folder has to be chosen before the click, since OK hands back the folder chosen at
        // that moment.
        dialog->ChooseFolder(chosen);
        QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    });
    QWidget window;
    ui::QtFileDialogs dialogs(&window);
    const std::string path = dialogs.BrowseForFolder(ui::kFolderPrompt);
    QCOMPARE(title, QStringLiteral("浏览文件夹"));
    QCOMPARE(prompt, QStringLiteral("请选择目录"));
    QCOMPARE(startedOn, ui::FolderDialog::StartFolder());
    QVERIFY(okAtStart);
    // findChildren follows the order of creation, not the layout, so the texts are sorted: 取消
    // comes before 确定 by character code.
    buttons.sort();
    QCOMPARE(buttons, QStringList({"取消", "确定"}));  // no new-folder button
    QVERIFY(!editBox);
    QVERIFY(modal);
    QCOMPARE(owner, &window);
    QCOMPARE(QString::fromStdString(path), chosen);
    QCOMPARE(path, chosen.toUtf8().toStdString());  // the file system's bytes
}

// The desktop folder is chosen and stays in view while the folders above it
// load and are sorted in, far down the tree as it lies (under /tmp, among
// many entries).
void DialogsTest::FolderBrowserKeepsTheDesktopInView() {
    QTemporaryDir home;
    QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Desktop")));
    // Both values are kept because the whole test process shares them. They are replaced before
    // the dialog exists, as its start folder is looked up from them. XDG_CONFIG_HOME matters too:
    // a user-dirs.dirs file there could place the desktop somewhere other than HOME/Desktop.
    const QByteArray realHome = qgetenv("HOME");
    const QByteArray realConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toUtf8());
    QString chosen;
    bool inView = false;
    WhenFolderDialogOpens([&](ui::FolderDialog* dialog) {
        QTreeView* tree = dialog->tree();
        const auto shown = [tree] {
            // The rectangle is invalid when there is no current row or it lies in a collapsed
            // branch. contains asks for the whole row, not just an edge of it.
            const QRect place = tree->visualRect(tree->currentIndex());
            return place.isValid() && tree->viewport()->rect().contains(place);
        };
        // A fixed wait comes first because the row may be in view at once and be pushed out by
        // folders loaded later; qWaitFor alone would return at the first good moment.
        QTest::qWait(1500);  // the folders above the desktop load meanwhile
        inView = QTest::qWaitFor(shown, 5000);
        chosen = dialog->ChosenFolder();
        Cancel(dialog);
    });
    ui::QtFileDialogs dialogs;
    dialogs.BrowseForFolder(ui::kFolderPrompt);
    // Restored ahead of the checks: a failing QCOMPARE returns at once and would leave the
    // temporary home set for the tests that follow.
    qputenv("HOME", realHome);
    // A null value means the variable wasn't set, which differs from set but empty, so it is
    // removed again instead of being written back.
    if (realConfig.isNull()) qunsetenv("XDG_CONFIG_HOME");
    else qputenv("XDG_CONFIG_HOME", realConfig);
    QCOMPARE(chosen, home.filePath(QStringLiteral("Desktop")));
    QVERIFY(inView);
}

void DialogsTest::FolderBrowserShowsFoldersOnly() {
    QTemporaryDir folder;
    QDir(folder.path()).mkdir(QStringLiteral("sub"));
    window_testing::WriteText(folder.filePath(QStringLiteral("a.png")), "x");
    ui::FolderDialog dialog(QStringLiteral("请选择目录"));
    // The dialog is never shown here; its model and tree are examined directly, and the waiting
    // check below runs the events that load the folder.
    dialog.ChooseFolder(folder.path());
    QTreeView* tree = dialog.tree();
    const QModelIndex shown = dialog.folders()->index(folder.path());
    tree->expand(shown);
    // One row for two entries: sub is listed, a.png is not.
    QTRY_COMPARE(dialog.folders()->rowCount(shown), 1);
    QCOMPARE(dialog.folders()->index(0, 0, shown).data().toString(), QStringLiteral("sub"));
    QVERIFY(tree->isHeaderHidden());
    for (int column = 1; column < dialog.folders()->columnCount(); ++column) QVERIFY(tree->isColumnHidden(column));
    // The tree reaches up to the file system's root.
    QModelIndex top = shown;
    while (top.parent().isValid()) top = top.parent();
    // Climbing from the folder through its parents must end at the root, not at some folder the
    // tree was narrowed to.
    QCOMPARE(dialog.folders()->filePath(top), QDir::rootPath());
    // With no folder chosen there is nothing to hand back and OK is off.
    tree->setCurrentIndex({});
    QCOMPARE(dialog.ChosenFolder(), QString());
    QVERIFY(!dialog.okButton()->isEnabled());
}

void DialogsTest::EachDialogStartsInItsOwnFolder() {
    QTemporaryDir picked;
    window_testing::WriteText(picked.filePath(QStringLiteral("a.png")), "x");
    // One object serves all six dialogs, because each expected start depends on what the earlier
    // calls did.
    ui::QtFileDialogs dialogs;
    QStringList openStarts, folderStarts;
    auto noteOpenStart = [&](bool pickOne) {
        WhenFileDialogOpens([&, pickOne](QFileDialog* dialog) {
            // Noted before the answer moves the dialog, so a call that picks a file records its
            // old start and the next call shows the new one.
            openStarts << dialog->directory().absolutePath();
            if (!pickOne) return Cancel(dialog);
            dialog->setDirectory(picked.path());
            dialog->selectFile(picked.filePath(QStringLiteral("a.png")));
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        });
        return dialogs.PickFiles(ui::kOpenFilesTitle, ui::kFileFilter);
    };
    auto noteFolderStart = [&] {
        WhenFolderDialogOpens([&](ui::FolderDialog* dialog) {
            folderStarts << dialog->ChosenFolder();
            dialog->ChooseFolder(picked.path());  // wandered off, then cancelled
            Cancel(dialog);
        });
        QVERIFY(dialogs.BrowseForFolder(ui::kFolderPrompt).empty());
    };
    QVERIFY(noteOpenStart(false).empty());
    noteFolderStart();
    QVERIFY(noteOpenStart(false).empty());
    QCOMPARE(noteOpenStart(true).size(), size_t(1));
    noteFolderStart();
    QVERIFY(noteOpenStart(false).empty());
    // The program's folder until files are picked, then the folder they came
    // from; cancelling either dialog moves neither start.
    const QString here = QDir::currentPath();
    // Four openings: after a cancel, after a folder browser that wandered off, and for the picking
    // call itself the start is still the program's folder; the fourth starts where a.png was
    // picked.
    QCOMPARE(openStarts, QStringList({here, here, here, picked.path()}));
    QCOMPARE(folderStarts, QStringList({ui::FolderDialog::StartFolder(), ui::FolderDialog::StartFolder()}));
}

void DialogsTest::DetailsAreInChinese() {
    // The texts checked below depend on the default locale, so a wrong setup fails here with a
    // plain message.
    QCOMPARE(QLocale().name(), QStringLiteral("zh_CN"));
    QTemporaryDir folder;
    QDir(folder.path()).mkdir(QStringLiteral("sub"));
    // 5000 bytes divided by 1024 is 4.88, which must appear as "4.9 KB" below.
    window_testing::WriteText(folder.filePath(QStringLiteral("a.png")), QByteArray(5000, 'x'));
    QStringList seen;
    WhenFileDialogOpens([&](QFileDialog* dialog) {
        dialog->setViewMode(QFileDialog::Detail);
        dialog->setDirectory(folder.path());
        auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        QAbstractItemModel* model = view->model();
        QTRY_COMPARE(model->rowCount(view->rootIndex()), 2);
        // The file's type comes from the MIME database a moment later.
        QTRY_VERIFY(!model->index(1, 2, view->rootIndex()).data().toString().isEmpty());
        for (int column = 0; column < model->columnCount(view->rootIndex()); ++column) {
            seen << model->headerData(column, Qt::Horizontal).toString();
        }
        for (int row = 0; row < 2; ++row) {
            // Starts at column 1 because column 0 holds the names sub and a.png, whose Latin
            // letters would fail the Chinese check.
            for (int column = 1; column < model->columnCount(view->rootIndex()); ++column) {
                seen << model->index(row, column, view->rootIndex()).data().toString();
            }
        }
        // Size, type and date are not cut: each column is as wide as its texts.
        for (int column = 1; column < model->columnCount(view->rootIndex()); ++column) {
            for (int row = 0; row < 2; ++row) {
                const QString text = model->index(row, column, view->rootIndex()).data().toString();
                // Waited for, since the columns may be resized after the rows arrive. Strictly
                // wider than the text, as a cell needs some margin around it.
                QTRY_VERIFY2(view->header()->sectionSize(column) > view->fontMetrics().horizontalAdvance(text),
                             qPrintable(text));
            }
        }
        for (QLabel* label : dialog->findChildren<QLabel*>()) seen << label->text();
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
            seen << button->text() << button->toolTip();
            // Push buttons must have no icon; other buttons, such as the tool buttons, may have
            // one.
            QVERIFY(button->icon().isNull() || !qobject_cast<QPushButton*>(button));
        }
        Cancel(dialog);
    });
    ui::QtFileDialogs dialogs;
    dialogs.PickFiles(ui::kOpenFilesTitle, ui::kFileFilter);
    // Without this, an answer that stopped early would leave few or no texts, and the loop below
    // would pass having checked next to nothing.
    QVERIFY(seen.size() > 12);
    QVERIFY2(seen.contains(QStringLiteral("文件夹")), qPrintable(seen.join(QLatin1Char('|'))));
    QVERIFY2(seen.contains(QStringLiteral("4.9 KB")), qPrintable(seen.join(QLatin1Char('|'))));
    for (const QString& text : seen) {
        // Sizes keep the units Chinese systems write them in.
        QString withoutUnits = text;
        // Strips a unit at the very end of the text alone: "4.9 KB" becomes "4.9 " and passes,
        // while the same letters elsewhere still fail.
        withoutUnits.remove(QRegularExpression(QStringLiteral("\\b[KMGT]B$")));
        withoutUnits.remove(QStringLiteral("PNG"));  // the file type's own name
        QVERIFY2(ReadsChinese(withoutUnits), qPrintable(text));
    }
}

void DialogsTest::SizesInChineseUnits_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("nothing") << qint64(0) << "0 字节";
    // The last size written in bytes, with a comma between thousands; one byte more switches to KB
    // with one decimal.
    QTest::newRow("just under a KB") << qint64(1023) << "1,023 字节";
    QTest::newRow("one KB") << qint64(1024) << "1.0 KB";
    QTest::newRow("5000 bytes") << qint64(5000) << "4.9 KB";
    QTest::newRow("a MB and a half") << qint64(3 * 512 * 1024) << "1.5 MB";
    // The cast comes before the shift, which would overflow a plain int. 3 × 2^50 bytes over 2^40
    // is 3,072 TB: sizes past 1,024 TB stay in TB instead of moving to a larger unit.
    QTest::newRow("huge") << (qint64(3) << 50) << "3,072.0 TB";
}

void DialogsTest::SizesInChineseUnits() {
    // Runs once for each row above; the names and types here must match the addColumn calls.
    QFETCH(qint64, bytes);
    QFETCH(QString, shown);
    QCOMPARE(ui::ChineseDataSize(bytes), shown);
}

// The object gets no parent, so deleting it is left to the caller.
QObject* MakeDialogsTest() {
    return new DialogsTest;
}

#include "dialogs_test.moc"

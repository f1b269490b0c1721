// What the user's actions do: the toolbar positions, the Start button, the
// list's clicks and double-clicks, Esc and Enter, the link, the message boxes.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QPushButton>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/window/application.h"
#include "app/window/file_list_view.h"
#include "app/window/link_label.h"
#include "app/window/main_window.h"
#include "app/window/messages.h"
#include "app/window/tool_bar.h"
#include "window_support.h"

using window_testing::BoxWatcher;
using window_testing::Results;
using window_testing::TestWindow;

namespace {

// The point is in the viewport's coordinates, so clicks at it must go to view->viewport(), not to
// the view. Column 1 is used because the path column, 0, has to be widened before it can be
// clicked.
QPoint RowCentre(window::FileListView* view, int row) {
    return view->visualRect(view->model()->index(row, 1)).center();
}

// Takes the viewport alone, without the header, and in one fixed pixel format, since QImage's
// comparison also compares formats.
QImage RowsArea(window::FileListView* view) {
    return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A point 10 pixels above the bottom of the rows area. It is empty only while the rows end above
// it, so tests that use it fill in just two or three.
QPoint EmptyArea(window::FileListView* view) {
    return QPoint(50, view->viewport()->height() - 10);
}

// Each name is its row's first index, so the names left after a deletion tell which row went. The
// paths are made up: tests that use these rows must not start a run and expect pictures.
void FillRows(conversion::FileList& list, int count) {
    for (int row = 0; row < count; ++row) {
        list.AppendRow("/p/" + std::to_string(row) + ".bmp", std::to_string(row) + ".bmp");
    }
}

// The names come in list order, so comparing them checks the order of the rows as well.
QStringList Names(const conversion::FileList& list) {
    QStringList names;
    for (const conversion::FileRow& row : list.rows()) names << QString::fromStdString(row.name);
    return names;
}

}  // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// its namesake, which then runs once per table row. Tests that need a window build their own
// TestWindow, so no list, selection or format carries over from one test to the next.
class CommandsTest : public QObject {
    Q_OBJECT
private slots:
    void EachToolbarPositionReachesItsCommand();
    void SeparatorsDoNothing();
    void StartButtonAndToolbarItem8DoTheSame();
    void ClickSelectsAndEmptyAreaClears();
    void KeysMoveByRows_data();
    void KeysMoveByRows();
    void NoCellGetsAFocusFrame();
    void DoubleClickDeletes_data();
    void DoubleClickDeletes();
    void DoubleClickOnTheEmptyAreaReachesTheCommand();
    void EscapeClosesFromEveryControl_data();
    void EscapeClosesFromEveryControl();
    void EscapeClosesWithTheFormatListOpen();
    void ModifiedEscapeDoesNotClose_data();
    void ModifiedEscapeDoesNotClose();
    void EscapeInAMessageBoxClosesOnlyTheBox();
    void EnterPressesNothing();
    void LinkPressOpensItsAddress();
    void MessageBoxes_data();
    void MessageBoxes();
    void StartupFailureBox();
    void StyleGivesButtonsNoImages();
};

// One continuous session in one window: every step works on the list the step before it left, so
// the steps cannot be reordered. The two opening commands fill the list, then come deleting one
// row, running, and deleting the rest.
void CommandsTest::EachToolbarPositionReachesItsCommand() {
    QTemporaryDir folder;
    window_testing::WriteText(folder.filePath("x.png"), "x");
    TestWindow test(folder.path());
    MainWindow& window = *test.window;
    conversion::FileList& list = window.fileList();
    window::ToolBar* bar = window.toolBar();
    test.dialogs->files = {"/p/One.BMP", "/p/two.png"};
    test.dialogs->folder = folder.path().toStdString();

    QTest::mouseClick(bar->ButtonAt(0), Qt::LeftButton);  // 打开文件
    QCOMPARE(test.dialogs->pickCalls, 1);
    QCOMPARE(test.dialogs->lastTitle, std::string("打开单个或多个文件"));
    QCOMPARE(Names(list), QStringList({"one.bmp", "two.png"}));

    QTest::mouseClick(bar->ButtonAt(2), Qt::LeftButton);  // 打开目录
    QCOMPARE(test.dialogs->browseCalls, 1);
    QCOMPARE(test.dialogs->lastPrompt, std::string("请选择目录"));
    // The folder's x.png is added after the two rows already there; opening a folder does not
    // replace the list.
    QCOMPARE(Names(list), QStringList({"one.bmp", "two.png", "x.png"}));

    QTest::mouseClick(window.fileListView()->viewport(), Qt::LeftButton, {}, RowCentre(window.fileListView(), 1));
    QCOMPARE(list.SelectedRow(), 1);
    QTest::mouseClick(bar->ButtonAt(4), Qt::LeftButton);  // 删除
    QCOMPARE(Names(list), QStringList({"one.bmp", "x.png"}));
    // The selection is kept in the list and shown by the view, so both must be empty after the
    // deletion. Otherwise the next delete could act on a row nobody chose.
    QCOMPARE(list.SelectedRow(), -1);
    QVERIFY(window.fileListView()->selectionModel()->selectedRows().isEmpty());

    {
        BoxWatcher watcher;
        QTest::mouseClick(bar->ButtonAt(8), Qt::LeftButton);  // 开始
        QCOMPARE(watcher.boxes.size(), size_t(0));
    }
    // Neither row is a picture: one has a made-up path and x.png holds just the letter x. The
    // failures belong in the rows' results, which is why the run above must show no message box.
    QCOMPARE(Results(list), QStringList({"未知格式", "未知格式"}));
    // The view's model must give the same result as the list, in column 2.
    QCOMPARE(window.fileListView()->model()->index(1, 2).data().toString(), QStringLiteral("未知格式"));

    QTest::mouseClick(bar->ButtonAt(6), Qt::LeftButton);  // 删除全部
    QCOMPARE(list.RowCount(), 0);
    QCOMPARE(window.fileListView()->model()->rowCount(), 0);
}

void CommandsTest::SeparatorsDoNothing() {
    TestWindow test;
    window::ToolBar* bar = test.window->toolBar();
    QSignalSpy clicks(bar, &window::ToolBar::ItemClicked);
    // Each separator is tried twice: by a real click at its place on the bar, and by calling the
    // window's handler directly, which checks the handler even when the bar sends no signal.
    for (int position : {1, 3, 5, 7}) {
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->ItemGeometry(position).center());
        test.window->ToolbarClicked(position);
    }
    // The positions just outside the bar's items, 0 to 8, must be ignored too.
    test.window->ToolbarClicked(9);
    test.window->ToolbarClicked(-1);
    // The spy sees only what the bar itself sends. That the direct calls did nothing is shown by
    // the dialog counts and the empty list.
    QCOMPARE(clicks.count(), 0);
    QCOMPARE(test.dialogs->pickCalls + test.dialogs->browseCalls, 0);
    QCOMPARE(test.window->fileList().RowCount(), 0);
}

void CommandsTest::StartButtonAndToolbarItem8DoTheSame() {
    QTemporaryDir source, byButton, byToolbar;
    window_testing::WriteSmallBmp(source.filePath("Small.bmp"));
    window_testing::WriteText(source.filePath("notes.txt"), "not a picture");
    // One way to start a run, with an output folder of its own so that files written by the first
    // run cannot pass for those of the second.
    struct Way {
        QTemporaryDir* output;
        bool toolbar;
    };
    QList<QStringList> results;
    for (const Way& way : {Way{&byButton, false}, Way{&byToolbar, true}}) {
        TestWindow test(way.output->path());
        conversion::FileList& list = test.window->fileList();
        list.AppendRow(source.filePath("Small.bmp").toStdString(), "Small.bmp");
        list.AppendRow(source.filePath("notes.txt").toStdString(), "notes.txt");
        test.window->formatBox()->setCurrentIndex(3);  // BMP
        if (way.toolbar) QTest::mouseClick(test.window->toolBar()->ButtonAt(8), Qt::LeftButton);
        else QTest::mouseClick(test.window->startButton(), Qt::LeftButton);
        results << Results(list);
        // The text file must leave nothing behind in the output folder, not even an empty file.
        QCOMPARE(QDir(way.output->path()).entryList(QDir::Files), QStringList({"Small.bmp"}));
    }
    // The first way is checked against fixed values and the second against the first; comparing
    // the two alone would also pass if both failed alike.
    QCOMPARE(results[0], QStringList({"成功", "未知格式"}));
    QCOMPARE(results[1], results[0]);

    // On an empty list both show the same message.
    QList<std::vector<window_testing::ShownBox>> shown;
    for (bool toolbar : {false, true}) {
        TestWindow test;
        BoxWatcher watcher;
        if (toolbar) QTest::mouseClick(test.window->toolBar()->ButtonAt(8), Qt::LeftButton);
        else QTest::mouseClick(test.window->startButton(), Qt::LeftButton);
        QCOMPARE(watcher.boxes.size(), size_t(1));
        QCOMPARE(watcher.boxes[0].text, QStringLiteral("请添加图片文件"));
    }
}

void CommandsTest::ClickSelectsAndEmptyAreaClears() {
    TestWindow test;
    conversion::FileList& list = test.window->fileList();
    window::FileListView* view = test.window->fileListView();
    FillRows(list, 3);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, RowCentre(view, 2));
    QCOMPARE(list.SelectedRow(), 2);
    // Keys are sent to the view, which handles them, while mouse clicks go to its viewport.
    QTest::keyClick(view, Qt::Key_Up);
    QCOMPARE(list.SelectedRow(), 1);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, EmptyArea(view));
    QCOMPARE(list.SelectedRow(), -1);
    QVERIFY(view->selectionModel()->selectedRows().isEmpty());
    // Deleting a row above the selected one keeps the same file selected.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, RowCentre(view, 2));
    // The row is deleted through the list and not by a command, so the view has to follow the
    // change by itself: the file at row 2 is now at row 1, and the selection must move with it.
    list.DeleteRow(0);
    QCOMPARE(list.SelectedRow(), 1);
    QCOMPARE(view->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(view->selectionModel()->selectedRows().front().row(), 1);
}

// The test fills in five rows, so 4 is the last one. Page Down from row 0 must stop there instead
// of running past the end.
void CommandsTest::KeysMoveByRows_data() {
    QTest::addColumn<int>("startRow");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("row");
    QTest::newRow("Home from the middle") << 2 << int(Qt::Key_Home) << 0;
    QTest::newRow("End from the middle") << 2 << int(Qt::Key_End) << 4;
    QTest::newRow("Home on the first row") << 0 << int(Qt::Key_Home) << 0;
    QTest::newRow("Down") << 2 << int(Qt::Key_Down) << 3;
    QTest::newRow("Up") << 2 << int(Qt::Key_Up) << 1;
    QTest::newRow("Left keeps the row") << 2 << int(Qt::Key_Left) << 2;
    QTest::newRow("Right keeps the row") << 2 << int(Qt::Key_Right) << 2;
    QTest::newRow("Page Down to the last row") << 0 << int(Qt::Key_PageDown) << 4;
}

void CommandsTest::KeysMoveByRows() {
    QFETCH(int, startRow);
    QFETCH(int, key);
    QFETCH(int, row);
    TestWindow test;
    conversion::FileList& list = test.window->fileList();
    window::FileListView* view = test.window->fileListView();
    FillRows(list, 5);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, RowCentre(view, startRow));
    QCOMPARE(list.SelectedRow(), startRow);
    // Read before the key is sent, to compare with afterwards. In a plain QTableView, Home, End,
    // Left and Right move the current cell along the columns; here the column must stay as it was
    // whatever the key.
    const int column = view->currentIndex().column();
    QTest::keyClick(view, Qt::Key(key));
    QCOMPARE(list.SelectedRow(), row);
    QCOMPARE(view->currentIndex().row(), row);
    QCOMPARE(view->currentIndex().column(), column);  // a row, not a cell, moved
    // The current row and the selected row are separate things in Qt, so the selection is checked
    // on its own: one row, never a range.
    QCOMPARE(view->selectionModel()->selectedRows().size(), 1);
}

void CommandsTest::NoCellGetsAFocusFrame() {
    TestWindow test;
    conversion::FileList& list = test.window->fileList();
    window::FileListView* view = test.window->fileListView();
    FillRows(list, 3);
    // The path column open, a row deleted by its button: a current cell is
    // left in the next row, but no row is selected.
    view->horizontalHeader()->resizeSection(0, 60);
    // The click selects row 1 through its path cell, which has an area to click only now that the
    // column is open.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(1, 0)).center());
    QTest::mouseClick(test.window->toolBar()->ButtonAt(4), Qt::LeftButton);
    QCOMPARE(list.RowCount(), 2);
    QCOMPARE(list.SelectedRow(), -1);
    // Without a current cell no frame could be drawn in any case, and the comparisons below would
    // prove nothing.
    QVERIFY(view->currentIndex().isValid());
    // Without the focus nothing is drawn for it; so with it, nothing may differ.
    auto focusChangesNothing = [&] {
        // Focus may arrive only after events have been handled, so each picture is taken once the
        // change has been seen to happen.
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        const QImage focused = RowsArea(view);
        // The focus goes to another control of the same window, so the window stays active and
        // only the view's own focus differs between the two pictures.
        test.window->startButton()->setFocus();
        QTRY_VERIFY(!view->hasFocus());
        QCOMPARE(focused, RowsArea(view));
    };
    focusChangesNothing();
    // The same for every column the current cell can be in.
    for (int column = 0; column < 3; ++column) {
        // NoUpdate moves the current cell without selecting anything, so a selection highlight
        // cannot hide a frame or be taken for one.
        view->selectionModel()->setCurrentIndex(view->model()->index(0, column), QItemSelectionModel::NoUpdate);
        focusChangesNothing();
    }
}

// The events column counts RowsAreaDoubleClicked signals, apart from what they lead to. On the
// empty area the signal is sent, but nothing is selected by then and all three rows stay; the
// header and the right button send none.
void CommandsTest::DoubleClickDeletes_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<int>("events");
    QTest::newRow("on a row") << "row 1" << QStringList({"0.bmp", "2.bmp"}) << 1;
    // The first click on the empty area has cleared the selection.
    QTest::newRow("on the empty area") << "empty" << QStringList({"0.bmp", "1.bmp", "2.bmp"}) << 1;
    QTest::newRow("on the header") << "header" << QStringList({"0.bmp", "1.bmp", "2.bmp"}) << 0;
    QTest::newRow("right button on a row") << "right" << QStringList({"0.bmp", "1.bmp", "2.bmp"}) << 0;
}

void CommandsTest::DoubleClickDeletes() {
    QFETCH(QString, where);
    QFETCH(QStringList, left);
    QFETCH(int, events);
    TestWindow test;
    conversion::FileList& list = test.window->fileList();
    window::FileListView* view = test.window->fileListView();
    FillRows(list, 3);
    QSignalSpy spy(view, &window::FileListView::RowsAreaDoubleClicked);
    // Row 0 is selected beforehand so that the outcomes can be told apart: the double-click on row
    // 1 must delete 1.bmp and not the row selected earlier, and a wrong deletion in the other
    // cases would show as a missing name.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, RowCentre(view, 0));
    QCOMPARE(list.SelectedRow(), 0);
    // A double-click arrives as a click followed by the double-click itself.
    auto doubleClick = [](QWidget* area, Qt::MouseButton button, QPoint at) {
        QTest::mouseClick(area, button, {}, at);
        QTest::mouseDClick(area, button, {}, at);
    };
    QHeaderView* header = view->horizontalHeader();
    if (where == "row 1") doubleClick(view->viewport(), Qt::LeftButton, RowCentre(view, 1));
    if (where == "empty") doubleClick(view->viewport(), Qt::LeftButton, EmptyArea(view));
    // The header has a viewport of its own, so this double-click never passes through the rows
    // area.
    if (where == "header") doubleClick(header->viewport(), Qt::LeftButton, QPoint(60, header->height() / 2));
    if (where == "right") doubleClick(view->viewport(), Qt::RightButton, RowCentre(view, 1));
    QCOMPARE(spy.count(), events);
    QCOMPARE(Names(list), left);
}

void CommandsTest::DoubleClickOnTheEmptyAreaReachesTheCommand() {
    TestWindow test;
    conversion::FileList& list = test.window->fileList();
    window::FileListView* view = test.window->fileListView();
    FillRows(list, 2);
    list.SetSelectedRow(1);  // selected by other means than a click there
    // Only the double-click is sent, without the plain click that would clear the selection first.
    // The command therefore finds row 1 still selected and deletes it, although the mouse is over
    // no row.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, EmptyArea(view));
    QCOMPARE(Names(list), QStringList({"0.bmp"}));
}

void CommandsTest::EscapeClosesFromEveryControl_data() {
    // These are the controls' Qt object names, and the empty one stands for the window itself.
    // findChild gives nullptr for a name no control has, so a control renamed in the window must
    // be renamed here as well.
    QTest::addColumn<QString>("control");
    QTest::newRow("file list") << "超级列表框1";
    QTest::newRow("format box") << "组合框1";
    QTest::newRow("Start button") << "按钮1";
    QTest::newRow("window") << "";
}

void CommandsTest::EscapeClosesFromEveryControl() {
    QFETCH(QString, control);
    TestWindow test;
    QWidget* target = control.isEmpty() ? static_cast<QWidget*>(test.window.get())
                                        : test.window->findChild<QWidget*>(control);
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Escape);
    QVERIFY(!test.window->isVisible());
}

void CommandsTest::EscapeClosesWithTheFormatListOpen() {
    TestWindow test;
    test.window->formatBox()->setFocus();
    test.window->formatBox()->showPopup();
    // An open list takes the keys, so Escape has to be sent to the popup, once it is really there.
    QTRY_VERIFY(QApplication::activePopupWidget());
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    // A single Escape must close the window and not just the list, and the chosen format must stay
    // at 0.
    QVERIFY(!test.window->isVisible());
    QCOMPARE(test.window->formatBox()->currentIndex(), 0);
}

void CommandsTest::ModifiedEscapeDoesNotClose_data() {
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Shift") << int(Qt::ShiftModifier);
    QTest::newRow("Ctrl") << int(Qt::ControlModifier);
    QTest::newRow("Alt") << int(Qt::AltModifier);
    QTest::newRow("Ctrl+Shift") << int(Qt::ControlModifier | Qt::ShiftModifier);
}

void CommandsTest::ModifiedEscapeDoesNotClose() {
    QFETCH(int, modifiers);
    TestWindow test;
    // Both controls are tried in the same window, so it must still be visible after the first for
    // the second to mean anything.
    for (QWidget* target : {static_cast<QWidget*>(test.window->fileListView()),
                            static_cast<QWidget*>(test.window->formatBox())}) {
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Escape, Qt::KeyboardModifiers(modifiers));
        QVERIFY(test.window->isVisible());
    }
}

void CommandsTest::EscapeInAMessageBoxClosesOnlyTheBox() {
    TestWindow test;
    BoxWatcher watcher(true);
    // Deleting with nothing selected brings up a message box. The window must still be visible
    // once the box is gone, so closing the box must not reach the window as well.
    QTest::mouseClick(test.window->toolBar()->ButtonAt(4), Qt::LeftButton);
    QCOMPARE(watcher.boxes.size(), size_t(1));
    QVERIFY(test.window->isVisible());
}

void CommandsTest::EnterPressesNothing() {
    TestWindow test;  // empty list: a run would show its message
    // A QPushButton inside a QDialog is an auto-default button unless told otherwise, and Enter
    // would then press it from other controls too.
    QVERIFY(!test.window->startButton()->autoDefault());
    QVERIFY(!test.window->startButton()->isDefault());
    BoxWatcher watcher;
    QSignalSpy startClicks(test.window->startButton(), &QPushButton::clicked);
    QSignalSpy toolbarClicks(test.window->toolBar(), &window::ToolBar::ItemClicked);
    for (QWidget* target : {static_cast<QWidget*>(test.window->startButton()),
                            static_cast<QWidget*>(test.window->formatBox()),
                            static_cast<QWidget*>(test.window->fileListView()),
                            static_cast<QWidget*>(test.window.get())}) {
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        // Return and the keypad's Enter are different keys to Qt, so each control gets both.
        QTest::keyClick(target, Qt::Key_Enter, Qt::KeypadModifier);
    }
    // Leaves time for anything the keys may have queued; counting at once could find zero too
    // early.
    QTest::qWait(30);
    QCOMPARE(watcher.boxes.size(), size_t(0));
    QCOMPARE(startClicks.count(), 0);
    QCOMPARE(toolbarClicks.count(), 0);
    QVERIFY(test.window->isVisible());
    QCOMPARE(test.window->formatBox()->currentIndex(), 0);
}

void CommandsTest::LinkPressOpensItsAddress() {
    TestWindow test;
    window::LinkLabel* link = test.window->link();
    std::vector<std::string> opened;
    // The opener is replaced so that no browser starts and the address can be checked.
    link->SetOpener([&opened](const std::string& address) { opened.push_back(address); });
    QTest::mousePress(link, Qt::RightButton);
    QCOMPARE(opened.size(), size_t(0));
    // A press without a release: the link must open as soon as the button goes down. The right
    // button before it must not open anything.
    QTest::mousePress(link, Qt::LeftButton);
    QCOMPARE(opened, std::vector<std::string>{"http://vorlin.test/"});
    // A failing opener leaves the window as it was and shows nothing.
    BoxWatcher watcher;
    link->SetOpener([](const std::string&) {});
    QTest::mouseClick(link, Qt::LeftButton);
    QCOMPARE(watcher.boxes.size(), size_t(0));
    QVERIFY(test.window->isVisible());
}

// Both messages come from toolbar positions in a fresh window: 4 has no selected row to delete and
// 8 has no files to convert.
void CommandsTest::MessageBoxes_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("text");
    QTest::newRow("delete without a selection") << 4 << "请选择需要删除的文件名！";
    QTest::newRow("start on an empty list") << 8 << "请添加图片文件";
}

void CommandsTest::MessageBoxes() {
    QFETCH(int, position);
    QFETCH(QString, text);
    TestWindow test;
    BoxWatcher watcher;
    QTest::mouseClick(test.window->toolBar()->ButtonAt(position), Qt::LeftButton);
    QCOMPARE(watcher.boxes.size(), size_t(1));
    // Refers into the watcher's own record, so it is good only while the watcher lives and no
    // further box is added.
    const window_testing::ShownBox& box = watcher.boxes[0];
    QCOMPARE(box.title, QStringLiteral("信息："));
    QCOMPARE(box.text, text);
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.buttonTexts, QStringList({"确定"}));
    QVERIFY(box.modal);
    QVERIFY(!box.buttonHasImage);
    // No icon, and no room kept for one: the text starts at the margin.
    QCOMPARE(box.textLeft, box.marginLeft);
    // Wide enough for a title bar to show "信息：" in bold beside its icon and
    // three buttons, however short the text.
    QFont title = QApplication::font();
    title.setBold(true);
    // The title's width in bold plus 96 pixels, 24 each for the icon and the three buttons.
    QVERIFY2(box.width >= QFontMetrics(title).horizontalAdvance(box.title) + 4 * 24,
             qPrintable(QString::number(box.width)));
}

void CommandsTest::StyleGivesButtonsNoImages() {
    // Over a style that would give them images and open lists as menus.
    class Generous : public QProxyStyle {
    public:
        // Answers 1 to both hints, the opposite of what ProgramStyle must give, so the zeros below
        // can come only from ProgramStyle itself.
        int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                      QStyleHintReturn* data) const override {
            if (hint == SH_DialogButtonBox_ButtonsHaveIcons || hint == SH_ComboBox_Popup) return 1;
            return QProxyStyle::styleHint(hint, option, widget, data);
        }
    };
    window::ProgramStyle style(new Generous);
    QCOMPARE(style.styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons), 0);
    QCOMPARE(style.styleHint(QStyle::SH_ComboBox_Popup), 0);
    // A hint that ProgramStyle has no rule for must come through from the style beneath it
    // unchanged.
    QCOMPARE(style.styleHint(QStyle::SH_Table_GridLineColor), Generous().styleHint(QStyle::SH_Table_GridLineColor, nullptr, nullptr, nullptr));
    // The checks above used a style made here; this one shows that the application really runs
    // with a ProgramStyle.
    QVERIFY(dynamic_cast<window::ProgramStyle*>(QApplication::style()));
    std::unique_ptr<QMessageBox> box(window::MakeInformationBox(nullptr, "x"));
    QVERIFY(box->buttons().front()->icon().isNull());
}

void CommandsTest::StartupFailureBox() {
    // The box is built but never shown, so nothing waits for a click, and unique_ptr deletes it at
    // the end.
    std::unique_ptr<QMessageBox> box(window::MakeStartupFailureBox());
    QCOMPARE(box->windowTitle(), QStringLiteral("错误"));
    QCOMPARE(box->icon(), QMessageBox::Critical);
    // Compared exactly, with the blank line in the middle and the line break at the end.
    QCOMPARE(box->text(), QStringLiteral("运行时出错!\n\n错误信息：载入启动窗口失败\n"));
    QCOMPARE(box->buttons().size(), 1);
    QCOMPARE(box->buttons().front()->text(), QStringLiteral("确定"));
}

// The class is defined in this source file, so other code gets the test through this function, as
// a plain QObject without a parent.
QObject* MakeCommandsTest() {
    return new CommandsTest;
}

#include "commands_test.moc"

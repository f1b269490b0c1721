// The window and its controls as they open: title, size, frame, places,
// texts, tab stops, stacking, colours, the toolbar's items and the columns.
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QAbstractItemView>
#include <QScreen>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QWindow>

#include "app/window/application.h"
#include "app/window/artwork.h"
#include "app/window/file_list_view.h"
#include "app/window/groove_line.h"
#include "app/window/link_label.h"
#include "app/window/main_window.h"
#include "app/window/tool_bar.h"
#include "window_support.h"

using window_testing::TestWindow;

// Compares a freshly built main window with fixed numbers, texts and colours, and runs the built
// program as a child process for what can only be seen from outside. Qt Test finds the private
// slots through the meta-object and calls them in the order they are declared; a slot ending in
// _data fills a table first, and its namesake then runs once per row, fetching the columns by
// name. A failed check returns from its slot at once, so the lines after it may rely on what it
// checked. Each test that needs a window makes its own TestWindow, so rows and selections do not
// carry over; the one thing changed for the whole process is the application font, in the font
// size test.
class LayoutTest : public QObject {
    Q_OBJECT
private slots:
    void TitleSizeFrameAndPlace();
    void ClientAreaFillsTheFrame_data();
    void ClientAreaFillsTheFrame();
    void ControlsStandWhereTheTableSays_data();
    void ControlsStandWhereTheTableSays();
    void LayoutHoldsAtEveryDesktopFontSize_data();
    void LayoutHoldsAtEveryDesktopFontSize();
    void StackingAndTabOrder();
    void FormatBoxOffersFiveEntriesJpgFirst();
    void FormatListDropsBelowItsFace_data();
    void FormatListDropsBelowItsFace();
    void ColumnsHeadersAndWidths();
    void NamesThatAreNotUtf8ShowAsGbk_data();
    void NamesThatAreNotUtf8ShowAsGbk();
    void PathColumnOpensByDraggingItsDivider();
    void HeaderClickChangesNothing();
    void GridLinesCoverTheEmptyArea();
    void ListHasASunkenTwoPixelEdge();
    void ToolbarItems();
    void LinkLooksAsSet();
    void SeparatorIsAGroove();
    void Artwork();
    void DesktopEntryCarriesTheIcon();
    void ProgramStartsAndShowsTheWindow();
    void ProgramWithoutADisplay_data();
    void ProgramWithoutADisplay();
    void ProgramOptionsNeedNoDisplay_data();
    void ProgramOptionsNeedNoDisplay();
};

// Reads the real frame from the native window and works the expected client size out from it. With
// 2 pixels on every side the 336 x 385 outer size leaves 332 x 381 inside.
void LayoutTest::TitleSizeFrameAndPlace() {
    TestWindow test;
    MainWindow& window = *test.window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Vorlin软件-图片格式批量转换 V1.0"));
    // 336 x 385 with the frame (the offscreen platform draws one of 2 pixels
    // all round); the client area is what it leaves, fixed.
    const QMargins frame = window.windowHandle()->frameMargins();
    QCOMPARE(window.frameGeometry().size(), QSize(336, 385));
    QCOMPARE(window.size(), window::ClientSizeInside(frame));
    // Equal minimum and maximum sizes are what keep the window from being resized, so both are
    // held to the current size.
    QCOMPARE(window.minimumSize(), window.size());
    QCOMPARE(window.maximumSize(), window.size());
    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(flags & Qt::WindowTitleHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(flags & Qt::WindowStaysOnTopHint));
    QVERIFY(!window.windowIcon().isNull());
    QVERIFY(window.windowIcon().availableSizes().contains(QSize(64, 64)));
    // Centred on the whole screen by the outer size, frame included.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Measured against the full screen, not the part left free by panels, and with whole-number
    // division: on a screen 800 high the top is (800 - 385) / 2 = 207.
    QCOMPARE(window.frameGeometry().topLeft(), QPoint((screen.width() - 336) / 2, (screen.height() - 385) / 2));
    QCOMPARE(window.backgroundRole(), QPalette::Window);
}

// Each row gives the frame as left, top, right, bottom and the client size it must leave. For
// openbox that is 336 - 1 - 1 = 334 wide and 385 - 20 - 1 = 364 high.
void LayoutTest::ClientAreaFillsTheFrame_data() {
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QSize>("client");
    QTest::newRow("no window manager") << QMargins() << QSize(336, 385);
    QTest::newRow("openbox: 1 pixel, 20 of title") << QMargins(1, 20, 1, 1) << QSize(334, 364);
    QTest::newRow("Windows' own fixed frame") << QMargins(3, 33, 3, 3) << QSize(330, 349);
    // A frame thicker than the layout allows for makes the window bigger instead.
    QTest::newRow("very thick frame") << QMargins(10, 50, 10, 10) << QSize(330, 349);
}

void LayoutTest::ClientAreaFillsTheFrame() {
    QFETCH(QMargins, frame);
    QFETCH(QSize, client);
    QCOMPARE(window::ClientSizeInside(frame), client);
}

// Places are in client coordinates. The separator is 330 wide and the link ends at 325 + 24 = 349,
// so this table is what the smallest client size of 330 x 349 has to hold; moving a control past
// those edges means changing that limit too.
void LayoutTest::ControlsStandWhereTheTableSays_data() {
    QTest::addColumn<QString>("formName");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("tabStop");
    // The first column is the widget's object name, by which the test looks the control up, so
    // these strings must match the names set in the window exactly.
    QTest::newRow("Start button") << "按钮1" << QRect(128, 328, 48, 20) << "开始" << true;
    QTest::newRow("format box") << "组合框1" << QRect(56, 328, 64, 20) << "JPG" << true;
    QTest::newRow("format caption") << "标签1" << QRect(8, 328, 48, 20) << "转换为：" << false;
    QTest::newRow("file list") << "超级列表框1" << QRect(9, 64, 312, 256) << "" << true;
    // Its top of 52 is the height the toolbar has in the font size test, so the line lies directly
    // under the toolbar.
    QTest::newRow("separator line") << "标签8" << QRect(0, 52, 330, 2) << "" << false;
    QTest::newRow("link") << "超级链接框1" << QRect(182, 325, 144, 24) << "VORLIN.TEST" << false;
}

// Finds the control by object name and checks what all of them share, then the text by kind of
// widget. The casts give null for other kinds, so the file list's empty text is a filler that is
// not compared.
void LayoutTest::ControlsStandWhereTheTableSays() {
    QFETCH(QString, formName);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, tabStop);
    TestWindow test;
    auto* control = test.window->findChild<QWidget*>(formName);
    QVERIFY(control);
    QCOMPARE(control->geometry(), geometry);
    QVERIFY(control->isVisible());
    QVERIFY(control->isEnabled());
    // Tests the Tab bit alone, so a control that also takes focus by click or wheel still counts
    // as a tab stop.
    QCOMPARE(bool(control->focusPolicy() & Qt::TabFocus), tabStop);
    if (auto* button = qobject_cast<QPushButton*>(control)) QCOMPARE(button->text(), text);
    if (auto* label = qobject_cast<QLabel*>(control)) QCOMPARE(label->text(), text);
    if (auto* box = qobject_cast<QComboBox*>(control)) QCOMPARE(box->currentText(), text);
    if (auto* caption = qobject_cast<QLabel*>(control); caption && formName == "标签1") {
        QCOMPARE(caption->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
        QCOMPARE(caption->palette().color(QPalette::WindowText), QColor(Qt::black));
    }
}

void LayoutTest::LayoutHoldsAtEveryDesktopFontSize_data() {
    QTest::addColumn<int>("points");
    for (int points : {8, 10, 11, 12, 16}) QTest::addRow("%d points", points) << points;
}

// Whatever size the desktop's font has (a platform theme sets it as the
// application's font before the program starts), the window takes the
// desktop's face at the layout's own pixel size: every control stands at its
// place inside the client area, the toolbar keeps one row, no text is cut.
void LayoutTest::LayoutHoldsAtEveryDesktopFontSize() {
    // The old font is kept first because the application font belongs to the whole process, and
    // the tests that run later would otherwise build their windows with this row's size.
    QFETCH(int, points);
    const QFont before = QApplication::font();
    // The machine's own face at the desktop's size: a face that is not
    // installed would be drawn by a fallback of other metrics.
    QFont desktop = before;
    desktop.setPointSize(points);
    QApplication::setFont(desktop);
    // Has to come after the desktop font is set, since it takes the face from there, and before
    // the window is built, so that the controls are made and measured with the resulting font.
    window::UseLayoutFont();
    {
        // The inner block ends the window's life before the old font is put back, so the window
        // under test sees no font change while it exists.
        TestWindow test;
        MainWindow& window = *test.window;
        QCOMPARE(window.font().pixelSize(), window::kDefaultGuiFontPixels);
        QCOMPARE(window.font().family(), before.family());
        QCOMPARE(window.toolBar()->height(), 52);
        // Steps by two because the even positions 0 to 8 hold the five buttons and the odd ones
        // the separators. One equal top for all five means nothing has wrapped.
        for (int position = 0; position < 9; position += 2) {
            QCOMPARE(window.toolBar()->ItemGeometry(position).top(), window::ToolBar::kDividerHeight);
        }
        const QRect client = window.rect();
        QCOMPARE(window.startButton()->geometry(), QRect(128, 328, 48, 20));
        QCOMPARE(window.formatBox()->geometry(), QRect(56, 328, 64, 20));
        QCOMPARE(window.formatCaption()->geometry(), QRect(8, 328, 48, 20));
        QCOMPARE(window.fileListView()->geometry(), QRect(9, 64, 312, 256));
        const QWidgetList controls = {window.startButton(),  window.formatBox(),     window.formatCaption(),
                                      window.fileListView(), window.separatorLine(), window.toolBar(),
                                      window.link()};
        for (QWidget* control : controls) {
            // The controls are direct children of the window, so their geometry and the client
            // rectangle are in the same coordinates; the whole control must lie inside, not just a
            // corner.
            QVERIFY2(client.contains(control->geometry()), qPrintable(control->objectName()));
            QVERIFY(control->isVisible());
        }
        const QFontMetrics metrics(window.formatCaption()->font());
        QVERIFY(metrics.horizontalAdvance(window.formatCaption()->text()) <= 48);
        // Keeps 8 of the button's 48 pixels free for its edges, so the text may take at most 40.
        QVERIFY(QFontMetrics(window.startButton()->font()).horizontalAdvance(window.startButton()->text()) <= 48 - 8);
    }
    QApplication::setFont(before);
}

// Qt keeps a parent's child widgets in stacking order with the topmost last, so the children are
// collected bottom up and reversed before the comparison. Children that are not in the expected
// list are passed over.
void LayoutTest::StackingAndTabOrder() {
    TestWindow test;
    MainWindow& window = *test.window;
    // Top of the stack first, as the control table lists them.
    const QWidgetList expectedTopDown = {window.startButton(), window.formatBox(),     window.formatCaption(),
                                         window.fileListView(), window.separatorLine(), window.toolBar(),
                                         window.link()};
    QWidgetList bottomUp;
    for (QObject* child : window.children()) {
        if (auto* widget = qobject_cast<QWidget*>(child); widget && expectedTopDown.contains(widget)) {
            bottomUp << widget;
        }
    }
    std::reverse(bottomUp.begin(), bottomUp.end());
    QCOMPARE(bottomUp, expectedTopDown);

    // Tab goes round the three tab stops only.
    QTRY_VERIFY(window.fileListView()->hasFocus());
    // From the list, Tab goes to the Start button, the format box and back to the list; the fourth
    // step, to the Start button again, shows that the round closes and repeats.
    QWidget* const cycle[] = {window.startButton(), window.formatBox(), window.fileListView(), window.startButton()};
    for (QWidget* next : cycle) {
        // The key goes to whichever widget has the focus now, as a real key press would; sending
        // it to a fixed widget would not follow the round.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    QVERIFY(window.toolBar()->ButtonAt(0)->focusPolicy() == Qt::NoFocus);
}

// The order of the entries matters as well as their texts: FormatSelection returns the position in
// the box, so ICO must give 4.
void LayoutTest::FormatBoxOffersFiveEntriesJpgFirst() {
    TestWindow test;
    QComboBox* box = test.window->formatBox();
    QVERIFY(!box->isEditable());
    QCOMPARE(box->count(), 5);
    const QStringList entries = {"JPG", "GIF", "PNG", "BMP", "ICO"};
    for (int position = 0; position < 5; ++position) QCOMPARE(box->itemText(position), entries[position]);
    QCOMPARE(box->currentIndex(), 0);
    QCOMPARE(test.window->FormatSelection(), 0);
    QVERIFY(box->maxVisibleItems() >= 5);  // all five without scrolling
    box->setCurrentIndex(4);
    QCOMPARE(test.window->FormatSelection(), 4);
    // Typing a letter chooses an entry; it never becomes text of the box's own.
    box->setCurrentIndex(0);
    // None of the five entries begins with x, so the letter has nothing to match. A box that took
    // typed text would show it here; this one must still show one of its entries.
    QTest::keyClicks(box, "x");
    QVERIFY(entries.contains(box->currentText()));
    QCOMPARE(box->palette().color(QPalette::Base), QColor(Qt::white));
    QCOMPARE(box->palette().color(QPalette::Text), QColor(Qt::black));
}

// The first and the last entry are the two extremes. A list lined up so that its chosen entry
// covers the face would have to rise by four rows for ICO and would then start well above the
// face.
void LayoutTest::FormatListDropsBelowItsFace_data() {
    QTest::addColumn<int>("chosen");
    QTest::newRow("JPG chosen") << 0;
    QTest::newRow("ICO chosen") << 4;
}

void LayoutTest::FormatListDropsBelowItsFace() {
    QFETCH(int, chosen);
    TestWindow test;
    QComboBox* box = test.window->formatBox();
    box->setCurrentIndex(chosen);
    box->showPopup();
    // The view sits inside a separate popup window; it is that window's place on the screen that
    // is compared with the face, so both are taken in global coordinates.
    QWidget* list = box->view()->window();
    QTRY_VERIFY(list->isVisible());
    // The list opens under the face, whichever entry is chosen, all five at once.
    // (Its top edge may lie on the face's bottom edge.)
    const QPoint faceBottomLeft = box->mapToGlobal(QPoint(0, box->height() - 1));
    QVERIFY2(list->geometry().top() >= faceBottomLeft.y(),
             qPrintable(QStringLiteral("list at %1, face ends at %2").arg(list->geometry().top()).arg(faceBottomLeft.y())));
    QCOMPARE(list->geometry().left(), faceBottomLeft.x());
    // Row 4 is the last of the five. Its bottom pixel must lie within the viewport, whose pixel
    // rows run from 0 to height - 1, so the entry is neither cut nor scrolled away.
    QVERIFY(box->view()->visualRect(box->model()->index(4, 0)).bottom() < box->view()->viewport()->height());
    // Black on white: the entries are painted by a plain list, not as menu items.
    QCOMPARE(box->view()->palette().color(QPalette::Base), QColor(Qt::white));
    QCOMPARE(box->view()->palette().color(QPalette::Text), QColor(Qt::black));
    const QImage picture = box->view()->viewport()->grab().toImage();
    // The chosen row may be painted highlighted, so another one is sampled: row 2 when JPG is
    // chosen, row 0 when ICO is. The pixel is taken 2 in from the right edge, clear of the short
    // text.
    const QRect unchosen = box->view()->visualRect(box->model()->index(chosen == 0 ? 2 : 0, 0));
    QCOMPARE(QColor(picture.pixel(unchosen.right() - 2, unchosen.center().y())), QColor(Qt::white));
    box->hidePopup();
}

// The path column has width 0 yet is not hidden, and that difference matters: a hidden section has
// no divider to drag, while this one can be opened by the user.
void LayoutTest::ColumnsHeadersAndWidths() {
    TestWindow test;
    window::FileListView* view = test.window->fileListView();
    QHeaderView* header = view->horizontalHeader();
    const QStringList headers = {"文件路径", "文件名", "处理结果"};
    // The widths add up to 285, less than the 312 pixels of the list, so a strip stays free at the
    // right. The grid line test looks at that strip.
    const int widths[] = {0, 200, 85};
    QCOMPARE(view->model()->columnCount(), 3);
    QCOMPARE(view->model()->rowCount(), 0);
    for (int column = 0; column < 3; ++column) {
        QCOMPARE(view->model()->headerData(column, Qt::Horizontal).toString(), headers[column]);
        QCOMPARE(header->sectionSize(column), widths[column]);
        QVERIFY(!header->isSectionHidden(column));
        QCOMPARE(header->sectionResizeMode(column), QHeaderView::Interactive);
    }
    QVERIFY(!header->sectionsMovable());
    QVERIFY(!header->sectionsClickable());
    QVERIFY(!header->isSortIndicatorShown());
    QVERIFY(!view->isSortingEnabled());
    QVERIFY(view->showGrid());
    QVERIFY(!view->verticalHeader()->isVisible());
    QCOMPARE(view->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(view->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(header->defaultAlignment(), Qt::AlignLeft | Qt::AlignVCenter);
    // The selection shows only while the list has the focus.
    const QPalette colours = view->palette();
    // With the inactive highlight equal to the inactive background, a selected row looks like any
    // other once the focus leaves; the active pair must differ or the selection would never be
    // seen.
    QCOMPARE(colours.color(QPalette::Inactive, QPalette::Highlight), colours.color(QPalette::Inactive, QPalette::Base));
    QVERIFY(colours.color(QPalette::Active, QPalette::Highlight) != colours.color(QPalette::Active, QPalette::Base));
    QCOMPARE(colours.color(QPalette::Base), QColor(Qt::white));
    QCOMPARE(colours.color(QPalette::Text), QColor(Qt::black));
}

// Drags the divider of the zero-width path column 150 pixels to the right with press, move and
// release on the header's viewport, which is the widget that receives the header's mouse events.
void LayoutTest::PathColumnOpensByDraggingItsDivider() {
    TestWindow test;
    test.window->fileList().AppendRow("/pictures/holiday/Beach.JPG", "beach.jpg");
    QHeaderView* header = test.window->fileListView()->horizontalHeader();
    QWidget* area = header->viewport();
    const int y = header->height() / 2;
    // At width 0 the column's right edge is the left edge of the header, so a press at x = 1 falls
    // within the grip of that divider.
    QTest::mousePress(area, Qt::LeftButton, {}, QPoint(1, y));
    // The event is built by hand so that it carries the left button as held down while no button
    // changes state. The header gives up a resize when a move arrives with no button held.
    QMouseEvent drag(QEvent::MouseMove, QPointF(151, y), area->mapToGlobal(QPointF(151, y)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &drag);
    QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(151, y));
    // Allows 10 pixels less than the 150 dragged. The name column must keep its 200, so opening
    // the path column pushes its neighbours along and does not squeeze them.
    QVERIFY2(header->sectionSize(0) >= 140, qPrintable(QString::number(header->sectionSize(0))));
    QCOMPARE(header->sectionSize(1), 200);
}

void LayoutTest::HeaderClickChangesNothing() {
    TestWindow test;
    conversion::FileList& list = test.window->fileList();
    // The rows go in as b before a, so a sort by name set off by the click would swap them and
    // show up below.
    list.AppendRow("/p/b.png", "b.png");
    list.AppendRow("/p/a.png", "a.png");
    QHeaderView* header = test.window->fileListView()->horizontalHeader();
    // Column 0 has no width to click on. The clicks land 20 pixels inside the other two, away from
    // the dividers, where a press would begin a resize.
    for (int column : {1, 2}) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 20, header->height() / 2));
    }
    // Checked both in the view's model and in the list behind it, so a reordering on either side
    // is caught; -1 means that the click has selected no row either.
    QCOMPARE(test.window->fileListView()->model()->index(0, 1).data().toString(), QStringLiteral("b.png"));
    QCOMPARE(list.GetCell(0, 1), std::string("b.png"));
    QCOMPARE(list.SelectedRow(), -1);
}

// Covers the three outcomes in order: valid UTF-8 is taken as it is, bytes that fail as UTF-8 are
// read as GBK, and bytes that fail as both give one replacement character each, so two here. The
// dot after each escape also ends it, since a hex escape would take in any hex digit that
// followed.
void LayoutTest::NamesThatAreNotUtf8ShowAsGbk_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("UTF-8") << QByteArray("图片.png") << QStringLiteral("图片.png");
    QTest::newRow("GBK, as a Chinese Windows names it") << QByteArray("\xB2\xE2\xCA\xD4.png")
                                                        << QStringLiteral("测试.png");
    QTest::newRow("neither") << QByteArray("\xFF\xFE.png") << QStringLiteral("\uFFFD\uFFFD.png");
}

void LayoutTest::NamesThatAreNotUtf8ShowAsGbk() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    TestWindow test;
    // The raw bytes go into the list as both path and name, undecoded. Decoding shows in the
    // model's text, and the path must come out like the name with its ASCII prefix intact.
    test.window->fileList().AppendRow("/p/" + bytes.toStdString(), bytes.toStdString());
    QAbstractItemModel* model = test.window->fileListView()->model();
    QCOMPARE(model->index(0, 1).data().toString(), shown);
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("/p/") + shown);
}

// Samples single pixels of the painted viewport. Column 0 has no width, so the name column starts
// at 0 and its divider is at 0 + 200 - 1 = 199, and that of the result column at 200 + 85 - 1 =
// 284: a grid line takes the last pixel of its cell.
void LayoutTest::GridLinesCoverTheEmptyArea() {
    TestWindow test;
    window::FileListView* view = test.window->fileListView();
    test.window->fileList().AppendRow("/p/a.png", "a.png");
    test.window->fileList().AppendRow("/p/b.png", "b.png");
    QStyleOptionViewItem option;
    // The style returns the colour as an int, which has to be cast back to an unsigned pixel
    // value. Asking the style, as the table does for its own lines, keeps the test free of a fixed
    // colour.
    const QColor grid = QColor::fromRgba(
        static_cast<QRgb>(view->style()->styleHint(QStyle::SH_Table_GridLineColor, &option, view)));
    const QImage picture = view->viewport()->grab().toImage();
    const int rowHeight = view->rowHeight(0);
    const int nameRight = view->columnViewportPosition(1) + view->columnWidth(1) - 1;
    const int resultRight = view->columnViewportPosition(2) + view->columnWidth(2) - 1;
    const int x = nameRight / 2;
    // Rows 0 and 1 are drawn by the table; from row 2 on the lines go on alone.
    for (int row = 0; (row + 1) * rowHeight <= picture.height(); ++row) {
        const int line = (row + 1) * rowHeight - 1;
        QCOMPARE(QColor(picture.pixel(x, line)), grid);
        // Half a row above the line must be blank, which shows that lines are drawn there and not
        // a filled area. Rows 0 and 1 are left out because they hold text.
        if (row >= 2) QCOMPARE(QColor(picture.pixel(x, line - rowHeight / 2)), QColor(Qt::white));
    }
    const int deepDown = picture.height() - 3;
    QCOMPARE(QColor(picture.pixel(nameRight, deepDown)), grid);
    QCOMPARE(QColor(picture.pixel(resultRight, deepDown)), grid);
    QCOMPARE(QColor(picture.pixel(nameRight - 5, deepDown - rowHeight / 2)), QColor(Qt::white));
    // Right of the last column each row's line runs on to the edge; the
    // column dividers stop at the last column.
    for (int row : {0, 1, 5}) {
        QCOMPARE(QColor(picture.pixel(resultRight + 10, (row + 1) * rowHeight - 1)), grid);
        QCOMPARE(QColor(picture.pixel(picture.width() - 1, (row + 1) * rowHeight - 1)), grid);
        QCOMPARE(QColor(picture.pixel(resultRight + 10, (row + 1) * rowHeight - 1 - rowHeight / 2)), QColor(Qt::white));
    }
}

// A client edge: two pixels sunk into the window, the top and left darker
// than the bottom and right, black-like inside.
void LayoutTest::ListHasASunkenTwoPixelEdge() {
    TestWindow test;
    window::FileListView* view = test.window->fileListView();
    QCOMPARE(view->frameWidth(), 2);
    const QImage picture = view->grab().toImage();
    const QPalette& colours = view->palette();
    const int middle = picture.height() / 2, centre = picture.width() / 2;
    // The top byte is masked off here and in the next helper, so that a picture pixel and a
    // palette colour compare by red, green and blue alone, whatever their alpha.
    const auto at = [&picture](int x, int y) { return picture.pixel(x, y) & 0xFFFFFF; };
    const auto of = [&colours](QPalette::ColorRole role) { return colours.color(role).rgb() & 0xFFFFFF; };
    // The outer ring is Dark at the top and left and Light at the bottom and right; the inner
    // ring, one pixel further in, is Shadow and Midlight. Samples are taken at the middle of a
    // side, away from the corners where two colours meet.
    QCOMPARE(at(0, middle), of(QPalette::Dark));
    QCOMPARE(at(centre, 0), of(QPalette::Dark));
    QCOMPARE(at(1, middle), of(QPalette::Shadow));
    QCOMPARE(at(picture.width() - 1, middle), of(QPalette::Light));
    QCOMPARE(at(centre, picture.height() - 1), of(QPalette::Light));
    QCOMPARE(at(picture.width() - 2, middle), of(QPalette::Midlight));
}

// Walks the nine items from left to right, checking that buttons and separators alternate, then
// narrows the bar to see it wrap.
void LayoutTest::ToolbarItems() {
    TestWindow test;
    window::ToolBar* bar = test.window->toolBar();
    QCOMPARE(bar->geometry().topLeft(), QPoint(0, 0));
    QCOMPARE(bar->width(), test.window->width());  // docked across the client area
    QVERIFY(bar->height() >= 28);
    // 64 is the top of the file list, so a taller toolbar would cover its first pixels.
    QVERIFY2(bar->height() <= 64, "the toolbar reaches into the file list");
    QCOMPARE(bar->focusPolicy(), Qt::NoFocus);
    QCOMPARE(bar->ItemCount(), 9);
    const QStringList texts = {"打开文件", "", "打开目录", "", "删除", "", "删除全部", "", "开始"};
    int lastRight = 0;
    for (int position = 0; position < 9; ++position) {
        window::ToolBarButton* button = bar->ButtonAt(position);
        const bool isButton = position % 2 == 0;
        QCOMPARE(button != nullptr, isButton);
        const QRect place = bar->ItemGeometry(position);
        QCOMPARE(place.top(), window::ToolBar::kDividerHeight);  // one row
        QVERIFY(place.left() >= lastRight);
        // QRect's right() is the last pixel inside, left + width - 1, so one is added to get the
        // first free pixel. An item over pixels 5 to 64 lets the next one start at 65.
        lastRight = place.right() + 1;
        if (!isButton) continue;
        QCOMPARE(button->text(), texts[position]);
        QCOMPARE(button->iconSize(), QSize(32, 32));
        QVERIFY(button->toolTip().isEmpty());
        QVERIFY(button->isEnabled());
        QCOMPARE(button->geometry(), place);
        QCOMPARE(button->size(), bar->ButtonAt(0)->size());
        // The image over the text: the text line fits beneath 32 pixels of image.
        QVERIFY(button->height() >= 32 + button->fontMetrics().height());
    }
    QCOMPARE(bar->ItemGeometry(0).left(), 5);
    QVERIFY(lastRight <= bar->width());

    // Too narrow for one row, the buttons wrap and the toolbar grows.
    const int oneRow = bar->height();
    // The width given is the left margin, two buttons and the separator between them, so five
    // buttons take three rows: positions 0 and 2, then 4 and 6, then 8.
    const int narrow = bar->LayOut(5 + 2 * bar->ButtonAt(0)->width() + window::ToolBar::kSeparatorWidth);
    // The divider on top is counted once and only the row height is repeated. At a one-row height
    // of 52 and a divider of d pixels that is d + 3 * (52 - d), and the second row then starts at
    // 52, the old height.
    QCOMPARE(narrow, window::ToolBar::kDividerHeight + 3 * (oneRow - window::ToolBar::kDividerHeight));
    QCOMPARE(bar->ItemGeometry(4).topLeft(), QPoint(5, oneRow));
    QCOMPARE(bar->ItemGeometry(8).left(), 5);
    // Lays the items out at the bar's real width again, so the narrow arrangement does not outlast
    // the check.
    bar->LayOut(bar->width());
}

void LayoutTest::LinkLooksAsSet() {
    TestWindow test;
    window::LinkLabel* link = test.window->link();
    QCOMPARE(link->text(), QStringLiteral("VORLIN.TEST"));
    QCOMPARE(link->address(), std::string("http://vorlin.test/"));
    QCOMPARE(link->alignment(), Qt::AlignCenter);
    QCOMPARE(link->font().pixelSize(), 21);
    QCOMPARE(link->font().weight(), QFont::Normal);
    QVERIFY(!link->font().underline());
    QCOMPARE(link->font().family(), test.window->font().family());
    // Both groups are set, or the link would change colour whenever the window lost or gained
    // activation.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        QCOMPARE(link->palette().color(group, QPalette::WindowText), QColor(255, 128, 0));
    }
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY2(QFontMetrics(link->font()).horizontalAdvance(link->text()) <= link->width(),
             "the link's text is cut off");
    QCOMPARE(link->backgroundRole(), QPalette::Window);
}

// Grabs the whole window, not the line alone, so a sibling covering the line would be noticed. The
// line takes pixel rows 52 and 53, grey over white, and x = 0 and 329 are its two ends.
void LayoutTest::SeparatorIsAGroove() {
    TestWindow test;
    const QImage picture = test.window->grab().toImage();
    for (int x : {0, 100, 329}) {
        QCOMPARE(QColor(picture.pixel(x, 52)), QColor(128, 128, 128));
        QCOMPARE(QColor(picture.pixel(x, 53)), QColor(255, 255, 255));
    }
}

// Each toolbar picture must be either fully opaque or fully clear at every pixel. More than 100 of
// the 1024 must be opaque, so an empty picture fails, and the top left corner must be clear, so a
// filled square fails too.
void LayoutTest::Artwork() {
    const QImage icon = window::ProgramIcon();
    QCOMPARE(icon.size(), QSize(64, 64));
    for (int index = 0; index < 5; ++index) {
        const QImage image = window::ToolbarImage(index);
        QCOMPARE(image.size(), QSize(32, 32));
        int shown = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const int alpha = qAlpha(image.pixel(x, y));
                QVERIFY(alpha == 0 || alpha == 255);  // a mask, not blending
                shown += alpha == 255;
            }
        }
        QVERIFY(shown > 100);
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    }
    // The red cross is red at its middle; the disc is blue at its rim.
    QVERIFY(QColor(window::ToolbarImage(2).pixel(16, 16)).red() > 200);
    QVERIFY(QColor(window::ToolbarImage(4).pixel(5, 16)).blue() > 150);
}

// Reads two entries made by the build: one for running from the build folder, with full paths, and
// one for installing, with bare names. The folder and program names are string macros joined to
// the literals at compile time.
void LayoutTest::DesktopEntryCarriesTheIcon() {
    QFile entry(QStringLiteral(IMGBATCH_WINDOW_BUILD_DIR "/imgbatch.desktop"));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'));
    QVERIFY(lines.contains(QStringLiteral("Name=Vorlin软件-图片格式批量转换 V1.0")));
    // The program path stands in quotes so that a space in it does not split the command, and %F
    // hands over the chosen files as separate arguments.
    QVERIFY(lines.contains(QStringLiteral("Exec=\"" IMGBATCH_PROGRAM "\" %F")));
    // With no Icon line, value(0) gives an empty string and not an access out of range; the image
    // is then null and the size check below reports it. mid(5) drops the five characters of the
    // key and its equals sign.
    const QString iconLine = lines.filter(QRegularExpression(QStringLiteral("^Icon="))).value(0);
    const QImage icon(iconLine.mid(5));
    QCOMPARE(icon.size(), QSize(64, 64));
    // Images compare equal only when their pixel formats match as well, and a PNG loads in
    // whatever format its reader picks, so it is converted first.
    QCOMPARE(icon.convertToFormat(QImage::Format_ARGB32), window::ProgramIcon());
    // Not in the program's folder, where a conversion would write imgbatch.png.
    QVERIFY(!QFile::exists(QStringLiteral(IMGBATCH_WINDOW_BUILD_DIR "/imgbatch.png")));
    QCOMPARE(QFileInfo(iconLine.mid(5)).absolutePath(),
             QStringLiteral(IMGBATCH_WINDOW_BUILD_DIR "/icons/hicolor/64x64/apps"));
    const QImage large(QStringLiteral(IMGBATCH_WINDOW_BUILD_DIR "/icons/hicolor/256x256/apps/imgbatch.png"));
    QCOMPARE(large.size(), QSize(256, 256));
    QCOMPARE(large.convertToFormat(QImage::Format_ARGB32), window::ProgramIcon(256));

    // The installed entry names the program and the icon for the system's folders.
    QFile installed(QStringLiteral(IMGBATCH_WINDOW_BUILD_DIR "/installed/imgbatch.desktop"));
    QVERIFY(installed.open(QIODevice::ReadOnly));
    const QStringList installedLines = QString::fromUtf8(installed.readAll()).split(QLatin1Char('\n'));
    QVERIFY(installedLines.contains(QStringLiteral("Exec=\"imgbatch\" %F")));
    QVERIFY(installedLines.contains(QStringLiteral("Icon=imgbatch")));
    QVERIFY(installedLines.contains(QStringLiteral("Categories=Graphics;")));
    // A menu search finds it in English and in Chinese: generic name, comment
    // and keywords in both, the name still the window's title.
    for (const char* key : {"GenericName", "GenericName[zh_CN]", "Comment", "Comment[zh_CN]", "Keywords",
                            "Keywords[zh_CN]"}) {
        // The key is escaped because the brackets of a language suffix would otherwise be read as
        // a character class. The equals sign must follow the key directly, so Keywords does not
        // also count Keywords[zh_CN], and the final dot demands a value that is not empty.
        QCOMPARE(installedLines.filter(QRegularExpression(QStringLiteral("^") +
                                                          QRegularExpression::escape(QLatin1String(key)) +
                                                          QStringLiteral("=."))).size(),
                 1);
    }
    const QStringList keywords =
        installedLines.filter(QRegularExpression(QStringLiteral("^Keywords="))).value(0).mid(9).split(QLatin1Char(';'));
    QVERIFY(keywords.contains(QStringLiteral("convert")) && keywords.contains(QStringLiteral("image")));
}

void LayoutTest::ProgramStartsAndShowsTheWindow() {
    // Started from another directory, with two rows, it draws its window and ends.
    QTemporaryDir elsewhere;
    const QString picture = elsewhere.filePath(QStringLiteral("window.png"));
    QProcess program;
    program.setWorkingDirectory(elsewhere.path());
    // Starts from this process's own environment, so the child still finds its libraries, and adds
    // the platform, the two rows separated by a newline, and the file to draw into.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("IMGBATCH_SCREENSHOT_ROWS"), QStringLiteral("/p/A.png\n/p/图.bmp"));
    environment.insert(QStringLiteral("IMGBATCH_SCREENSHOT_FILE"), picture);
    program.setProcessEnvironment(environment);
    // No arguments are passed; the rows come from the environment. The picture path is absolute,
    // so the changed working directory has no bearing on where the file is looked for.
    program.start(QStringLiteral(IMGBATCH_PROGRAM), {});
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitCode(), 0);
    TestWindow here;  // the same platform, the same frame
    // The picture must be as large as the window without its frame. Loading a missing or broken
    // file gives an empty size, so this also fails when nothing was drawn.
    QCOMPARE(QImage(picture).size(), here.window->size());
}

// An empty string stands for leaving DISPLAY unset, and the second row names a display without a
// server; both must end in the same way.
void LayoutTest::ProgramWithoutADisplay_data() {
    QTest::addColumn<QString>("display");
    QTest::newRow("no DISPLAY") << QString();
    QTest::newRow("a display nobody serves") << QStringLiteral(":97");
}

// This process's environment with X11 as Qt's platform and no display.
static QProcessEnvironment EnvironmentWithoutADisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Replaces any platform inherited from the test run. Under the offscreen platform, for one,
    // the child would need no display and would simply start.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("DISPLAY"));
    return environment;
}

void LayoutTest::ProgramWithoutADisplay() {
    QFETCH(QString, display);
    QProcess program;
    QProcessEnvironment environment = EnvironmentWithoutADisplay();
    if (!display.isEmpty()) environment.insert(QStringLiteral("DISPLAY"), display);
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(IMGBATCH_PROGRAM), {});
    QVERIFY(program.waitForFinished(20000));
    // Checked before the exit code, which means nothing after a crash. An exit with -1 arrives as
    // 255, since only the low eight bits are passed on.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);  // not killed by an abort
    QCOMPARE(program.exitCode(), 255);                      // -1
    const QString said = QString::fromUtf8(program.readAllStandardError());
    // Compares the whole of standard error, so any further message printed on the way would fail
    // the test, not just a missing one.
    QCOMPARE(said, QString::fromUtf8(window::kNoDisplayText));
}

// Fixes the split between the two streams: help and version go to standard output with exit code
// 0, a refusal to standard error with exit code 2, and the other stream stays empty.
void LayoutTest::ProgramOptionsNeedNoDisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("errors");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << QString::fromUtf8(window::kUsageText) << QString();
    // An option counts wherever it stands: the file name before it neither starts the window nor
    // hides the request for help.
    QTest::newRow("--help after a file") << QStringList{"a.png", "--help"} << 0
                                         << QString::fromUtf8(window::kUsageText) << QString();
    QTest::newRow("--version") << QStringList{"--version"} << 0 << QStringLiteral("imgbatch 1.0\n") << QString();
    QTest::newRow("an unknown option") << QStringList{"--bogus"} << 2 << QString()
                                       << QStringLiteral("imgbatch: unknown option --bogus (imgbatch --help: usage)\n");
    // QApplication would take this option out of the arguments itself and go offscreen, so the
    // refusal shows that the program examines its arguments before Qt does.
    QTest::newRow("one of Qt's own") << QStringList{"-platform", "offscreen"} << 2 << QString()
                                     << QStringLiteral("imgbatch: unknown option -platform (imgbatch --help: usage)\n");
}

// --help and --version print and end, a bad option is refused, all before
// any display is asked for; after "--" an option is a path (so the start goes
// on, to the display no one serves).
void LayoutTest::ProgramOptionsNeedNoDisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, errors);
    QProcess program;
    // With no display to be had, a start that got as far as Qt would end with 255, as in
    // ProgramWithoutADisplay. The expected 0 and 2 therefore prove that the program ended earlier.
    program.setProcessEnvironment(EnvironmentWithoutADisplay());
    program.start(QStringLiteral(IMGBATCH_PROGRAM), arguments);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    QCOMPARE(QString::fromUtf8(program.readAllStandardOutput()), output);
    QCOMPARE(QString::fromUtf8(program.readAllStandardError()), errors);

    // The same process object can start again once the first run has finished, and it keeps its
    // environment. In the -platform row 255 shows as well that Qt did not act on the option after
    // the double dash, or the offscreen platform would have let the program start.
    program.start(QStringLiteral(IMGBATCH_PROGRAM), QStringList{"--"} + arguments);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitCode(), 255);  // the start went on to Qt, which found no display
}

// The class is defined in this source file alone, so other code gets the test through this
// function as a plain QObject. It has no parent, so deleting it falls to the caller.
QObject* MakeLayoutTest() {
    return new LayoutTest;
}

#include "layout_test.moc"

// The window and its controls as the system sees them: frame, size,
// position, classes, styles, rectangles, texts, stacking and tab order,
// fonts, the format box's entries, the list's columns, the toolbar's items.
#include <gtest/gtest.h>

#include <iterator>

#include "app/window_settings.h"
#include "window_support.h"

using namespace win32_testing;

namespace {

// One flag or mask to look for. `bits` may cover more than one bit, `set` says whether the whole
// mask must be present, and `name` is printed when the check fails.
struct StyleBit {
    const char* name;
    LONG_PTR bits;
    bool set;
};

// Reads the style word once and compares the whole mask, not just any bit of it. BS_CENTER, for
// example, is BS_LEFT and BS_RIGHT together (0x300), so a button with only 0x100 counts as not
// centred. With `set` false the check passes as soon as one bit of the mask is missing.
void ExpectStyles(HWND control, int index, std::initializer_list<StyleBit> bits) {
    const LONG_PTR style = GetWindowLongPtrW(control, index);
    for (const StyleBit& bit : bits) {
        EXPECT_EQ((style & bit.bits) == bit.bits, bit.set) << bit.name;
    }
}

}  // namespace

// Checks the outer frame exactly but the client area only by lower bounds, since the thickness of
// the caption and borders belongs to the system.
TEST(Win32Layout, FrameTitleSizeAndPosition) {
    TestWindow test;
    ASSERT_TRUE(test.created);
    const HWND window = test.window->hwnd();
    EXPECT_EQ(Narrow(WindowText(window)), window::kWindowTitle);
    RECT outer{};
    GetWindowRect(window, &outer);
    EXPECT_EQ(outer.right - outer.left, 336);
    EXPECT_EQ(outer.bottom - outer.top, 385);
    // The whole primary screen, integer division.
    EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - 336) / 2);
    // On a 1920 by 1080 screen this gives left (1920 - 336) / 2 = 792 and top (1080 - 385) / 2 =
    // 347, the half pixel dropped.
    EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - 385) / 2);
    RECT client{};
    GetClientRect(window, &client);
    // The controls need this much room: the separator line and toolbar end at x 330 and the link's
    // bottom edge is at 349.
    EXPECT_GE(client.right, 330);
    EXPECT_GE(client.bottom, 349);
    ExpectStyles(window, GWL_STYLE,
                 {{"WS_CAPTION", WS_CAPTION, true},
                  {"WS_SYSMENU", WS_SYSMENU, true},
                  {"WS_VISIBLE", WS_VISIBLE, true},
                  {"WS_THICKFRAME", WS_THICKFRAME, false},
                  {"WS_MINIMIZEBOX", WS_MINIMIZEBOX, false},
                  {"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX, false}});
    ExpectStyles(window, GWL_EXSTYLE, {{"WS_EX_TOPMOST", WS_EX_TOPMOST, false}});
    // A window class may name a system colour in place of a brush, as the colour's index plus one,
    // so that index 0 is not taken for no brush.
    EXPECT_EQ(GetClassLongPtrW(window, GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);
}

TEST(Win32Layout, IconIsOne64PixelImageForBothSizes) {
    TestWindow test;
    ASSERT_TRUE(test.created);
    const auto large = reinterpret_cast<HICON>(GetClassLongPtrW(test.window->hwnd(), GCLP_HICON));
    const auto small = reinterpret_cast<HICON>(GetClassLongPtrW(test.window->hwnd(), GCLP_HICONSM));
    ASSERT_NE(large, nullptr);
    // The same handle, not just an equal picture: the system scales the one image for the small
    // icon.
    EXPECT_EQ(small, large);
    ICONINFO info{};
    // GetIconInfo hands out new copies of both bitmaps, which the caller owns; hence the two
    // DeleteObject calls at the end. The icon itself stays with the class.
    ASSERT_TRUE(GetIconInfo(large, &info));
    BITMAP colour{};
    GetObjectW(info.hbmColor, sizeof colour, &colour);
    EXPECT_EQ(colour.bmWidth, 64);
    EXPECT_EQ(colour.bmHeight, 64);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
}

// The table is in stacking order from the top, and the dialog keyboard code walks siblings in that
// same order, so moving a row also moves a tab stop.
TEST(Win32Layout, ControlsInStackingOrderWithTheirPlacesTextsAndStyles) {
    TestWindow test;
    ASSERT_TRUE(test.created);
    const win32::MainWindow& w = *test.window;
    struct Expected {
        HWND control;
        const wchar_t* className;
        RECT place;  // left, top, right, bottom in the client area
        const char* text;
        bool tabStop;
    };
    // The toolbar's height is its own; its place is checked apart.
    const Expected table[] = {
        {w.startButton(), L"Button", {128, 328, 176, 348}, "开始", true},
        {w.formatBox(), L"ComboBox", {56, 328, 120, -1}, "JPG", true},
        {w.formatCaption(), L"Static", {8, 328, 56, 348}, "转换为：", false},
        {w.fileListView(), L"SysListView32", {9, 64, 321, 320}, "", true},
        {w.separatorLine(), L"Static", {0, 52, 330, 54}, "", false},
        {w.toolBar(), L"ToolbarWindow32", {0, 0, 330, -1}, "", false},
        {w.link(), L"Static", {182, 325, 326, 349}, window::kLink.text, false},
    };
    // GW_CHILD gives the topmost child and GW_HWNDNEXT the one below it. The walk moves on from
    // the child found, not from the one expected, so one misplaced control is reported at each
    // place it shifts.
    HWND child = GetWindow(w.hwnd(), GW_CHILD);
    for (const Expected& expected : table) {
        SCOPED_TRACE(Narrow(expected.className));
        ASSERT_NE(expected.control, nullptr);
        EXPECT_EQ(child, expected.control) << "stacking order";
        child = GetWindow(child, GW_HWNDNEXT);
        EXPECT_EQ(ClassName(expected.control), expected.className);
        const RECT place = ClientRectangleInParent(expected.control);
        EXPECT_EQ(place.left, expected.place.left);
        EXPECT_EQ(place.top, expected.place.top);
        EXPECT_EQ(place.right, expected.place.right);
        // A bottom of -1 marks a height the control chooses itself, as the format box and the
        // toolbar do; only the other three edges are compared then.
        if (expected.place.bottom >= 0) {
            EXPECT_EQ(place.bottom, expected.place.bottom);
        }
        EXPECT_EQ(Narrow(WindowText(expected.control)), expected.text);
        const LONG_PTR style = GetWindowLongPtrW(expected.control, GWL_STYLE);
        EXPECT_EQ((style & WS_TABSTOP) != 0, expected.tabStop) << "tab stop";
        EXPECT_TRUE(style & WS_VISIBLE);
        EXPECT_TRUE(style & WS_CLIPSIBLINGS) << "draws only where no control above it lies";
        EXPECT_TRUE(IsWindowEnabled(expected.control));
    }
    // After the table's last row the walk must have run out; a further child window would still be
    // in `child` here.
    EXPECT_EQ(child, nullptr) << "no other control";
}

TEST(Win32Layout, ControlStyles) {
    TestWindow test;
    ASSERT_TRUE(test.created);
    const win32::MainWindow& w = *test.window;
    // Button types are values in a field, not separate flags, and BS_PUSHBUTTON is 0. ExpectStyles
    // would find 0 in every style, so the field is masked out and compared. SS_LEFT below is 0 as
    // well.
    EXPECT_EQ(GetWindowLongPtrW(w.startButton(), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON) << "not a default button";
    ExpectStyles(w.startButton(), GWL_STYLE, {{"BS_CENTER", BS_CENTER, true}, {"BS_VCENTER", BS_VCENTER, true}});
    // The low two bits hold the combo box's kind: 1 simple, 2 drop-down, 3 drop-down list. Testing
    // for one bit alone would let another kind through.
    EXPECT_EQ(GetWindowLongPtrW(w.formatBox(), GWL_STYLE) & 3, CBS_DROPDOWNLIST) << "choose only";
    ExpectStyles(w.formatBox(), GWL_STYLE, {{"CBS_SORT", CBS_SORT, false}});
    EXPECT_EQ(GetWindowLongPtrW(w.formatCaption(), GWL_STYLE) & SS_TYPEMASK, SS_LEFT);
    ExpectStyles(w.formatCaption(), GWL_STYLE, {{"SS_CENTERIMAGE", SS_CENTERIMAGE, true}});
    EXPECT_EQ(GetWindowLongPtrW(w.separatorLine(), GWL_STYLE) & SS_TYPEMASK, SS_OWNERDRAW);
    EXPECT_EQ(GetWindowLongPtrW(w.link(), GWL_STYLE) & SS_TYPEMASK, SS_CENTER);
    ExpectStyles(w.link(), GWL_STYLE, {{"SS_CENTERIMAGE", SS_CENTERIMAGE, true}, {"SS_NOTIFY", SS_NOTIFY, true}});
    // Compared as a field because LVS_REPORT is 1 and LVS_LIST is 3: a plain bit test would accept
    // a list view in list mode.
    EXPECT_EQ(GetWindowLongPtrW(w.fileListView(), GWL_STYLE) & LVS_TYPEMASK, LVS_REPORT);
    ExpectStyles(w.fileListView(), GWL_STYLE,
                 {{"LVS_SINGLESEL", LVS_SINGLESEL, true},
                  {"LVS_NOSORTHEADER", LVS_NOSORTHEADER, true},
                  {"LVS_SHOWSELALWAYS", LVS_SHOWSELALWAYS, false},
                  {"LVS_EDITLABELS", LVS_EDITLABELS, false},
                  {"LVS_NOCOLUMNHEADER", LVS_NOCOLUMNHEADER, false}});
    ExpectStyles(w.fileListView(), GWL_EXSTYLE, {{"WS_EX_CLIENTEDGE", WS_EX_CLIENTEDGE, true}});
    // The list view keeps these extended styles itself, apart from GWL_EXSTYLE, so they have to be
    // asked for with a message and ExpectStyles cannot be used.
    const LRESULT extended = SendMessageW(w.fileListView(), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
    const StyleBit listBits[] = {{"LVS_EX_GRIDLINES", LVS_EX_GRIDLINES, true},
                                 {"LVS_EX_FULLROWSELECT", LVS_EX_FULLROWSELECT, true},
                                 {"LVS_EX_HEADERDRAGDROP", LVS_EX_HEADERDRAGDROP, false},
                                 {"LVS_EX_CHECKBOXES", LVS_EX_CHECKBOXES, false}};
    for (const StyleBit& bit : listBits) EXPECT_EQ((extended & bit.bits) != 0, bit.set) << bit.name;
    // The toolbar's own TBSTYLE flags and the common control CCS flags share one style word, so
    // one call checks both.
    ExpectStyles(w.toolBar(), GWL_STYLE,
                 {{"TBSTYLE_FLAT", TBSTYLE_FLAT, true},
                  {"TBSTYLE_WRAPABLE", TBSTYLE_WRAPABLE, true},
                  {"CCS_TOP", CCS_TOP, true},
                  {"CCS_NODIVIDER", CCS_NODIVIDER, false},
                  {"TBSTYLE_TOOLTIPS", TBSTYLE_TOOLTIPS, false},
                  {"TBSTYLE_LIST", TBSTYLE_LIST, false}});
    EXPECT_EQ(SendMessageW(w.toolBar(), TB_GETTOOLTIPS, 0, 0), 0) << "no tooltips";
}

TEST(Win32Layout, DefaultGuiFontOnEveryControlButTheLink) {
    TestWindow test;
    ASSERT_TRUE(test.created);
    const win32::MainWindow& w = *test.window;
    const auto gui = reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    // Handles are compared, which works because GetStockObject gives the same stock font each
    // time. The separator line is left out, having no text.
    for (HWND control : {w.startButton(), w.formatBox(), w.formatCaption(), w.fileListView(), w.toolBar()}) {
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), gui) << Narrow(ClassName(control));
    }
    LOGFONTW face{};
    GetObjectW(gui, sizeof face, &face);
    LOGFONTW link{};
    // If the link had no font set, WM_GETFONT would answer null and GetObjectW would return 0, so
    // the test stops here instead of comparing an empty LOGFONTW.
    ASSERT_NE(GetObjectW(reinterpret_cast<HFONT>(SendMessageW(w.link(), WM_GETFONT, 0, 0)), sizeof link, &link), 0);
    // A negative height asks for the height of the characters; a positive 21 would mean the whole
    // cell with its internal leading, and so smaller letters.
    EXPECT_EQ(link.lfHeight, -21) << "21 pixels of character height";
    EXPECT_EQ(link.lfWeight, FW_NORMAL);
    EXPECT_FALSE(link.lfUnderline);
    EXPECT_FALSE(link.lfItalic);
    EXPECT_EQ(std::wstring(link.lfFaceName), std::wstring(face.lfFaceName));
}

TEST(Win32Layout, FormatBoxOffersTheFiveTargetsWithJpgChosen) {
    TestWindow test;
    ASSERT_TRUE(test.created);
    const HWND box = test.window->formatBox();
    const char* const entries[] = {"JPG", "GIF", "PNG", "BMP", "ICO"};
    ASSERT_EQ(SendMessageW(box, CB_GETCOUNT, 0, 0), 5);
    for (int position = 0; position < 5; ++position) {
        // CB_GETLBTEXT is not told the buffer's size, so the buffer must be large enough for the
        // longest entry and its terminating null.
        wchar_t text[32] = {};
        SendMessageW(box, CB_GETLBTEXT, position, reinterpret_cast<LPARAM>(text));
        EXPECT_EQ(Narrow(text), entries[position]) << position;
    }
    EXPECT_EQ(SendMessageW(box, CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(test.window->FormatSelection(), 0);
    // Created 160 pixels tall, which bounds the opened list: it shows all
    // five entries without scrolling. (Wine's CB_GETDROPPEDCONTROLRECT ends
    // 136 pixels below the face's top, Windows' 160.)
    COMBOBOXINFO parts{};
    // GetComboBoxInfo fails unless the structure's size is filled in first.
    parts.cbSize = sizeof parts;
    ASSERT_TRUE(GetComboBoxInfo(box, &parts));
    // The list is a window of its own, found through `hwndList`. It is opened before measuring so
    // that its rectangles are those the user sees.
    SendMessageW(box, CB_SHOWDROPDOWN, TRUE, 0);
    RECT face{}, opened{};
    GetWindowRect(box, &face);
    GetWindowRect(parts.hwndList, &opened);
    RECT inside{};
    GetClientRect(parts.hwndList, &inside);
    const auto itemHeight = static_cast<int>(SendMessageW(box, CB_GETITEMHEIGHT, 0, 0));
    // The client area leaves out the list's border, so five full rows must fit inside it; the
    // limit below counts the border and the face too.
    EXPECT_GE(inside.bottom, 5 * itemHeight) << "all five entries at once";
    EXPECT_LE(opened.bottom - face.top, 160);
    SendMessageW(box, CB_SHOWDROPDOWN, FALSE, 0);
    // CB_SETCURSEL sends the parent no CBN_SELCHANGE, so FormatSelection has to give 4, the ICO
    // entry, without having been notified.
    SendMessageW(box, CB_SETCURSEL, 4, 0);
    EXPECT_EQ(test.window->FormatSelection(), 4);
}

TEST(Win32Layout, ListColumnsAndHeader) {
    TestWindow test;
    ASSERT_TRUE(test.created);
    const HWND list = test.window->fileListView();
    struct Column {
        const char* header;
        int width;
    };
    // The path column is 0 wide: it takes no room on screen but still counts as column 0, which
    // makes the name column 1 and the result column 2.
    const Column columns[] = {{"文件路径", 0}, {"文件名", 200}, {"处理结果", 85}};
    const HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), 3);
    for (int index = 0; index < 3; ++index) {
        wchar_t text[64] = {};
        LVCOLUMNW column{};
        // The mask chooses which fields the list fills in. The text goes into the caller's buffer,
        // so `pszText` and `cchTextMax` must be set before the call.
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        column.pszText = text;
        column.cchTextMax = 64;
        ASSERT_TRUE(SendMessageW(list, LVM_GETCOLUMNW, index, reinterpret_cast<LPARAM>(&column)));
        EXPECT_EQ(Narrow(text), columns[index].header);
        EXPECT_EQ(column.cx, columns[index].width) << index;
        EXPECT_EQ(column.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_LEFT) << index;
    }
    // Header items are not buttons: nothing happens on a click.
    ExpectStyles(header, GWL_STYLE, {{"HDS_BUTTONS", HDS_BUTTONS, false}});
    // The list refuses the header's drags: the columns cannot be reordered.
    NMHEADERW drag{};
    // Built by hand as the header would send it to its parent, the list, when the user starts to
    // drag the name column. A nonzero answer keeps the header from carrying out the drag itself.
    drag.hdr.hwndFrom = header;
    drag.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(header));
    drag.hdr.code = HDN_BEGINDRAG;
    drag.iItem = 1;
    EXPECT_NE(SendMessageW(list, WM_NOTIFY, drag.hdr.idFrom, reinterpret_cast<LPARAM>(&drag)), 0);
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 0);
}

// Positions count separators too: buttons are at the even positions 0 to 8 and separators at the
// odd ones between them.
TEST(Win32Layout, ToolbarItemsByPosition) {
    TestWindow test;
    ASSERT_TRUE(test.created);
    const HWND bar = test.window->toolBar();
    struct Item {
        bool separator;
        int image;
        const char* text;
    };
    const Item items[] = {{false, 0, "打开文件"}, {true, 0, ""}, {false, 1, "打开目录"}, {true, 0, ""},
                          {false, 2, "删除"},     {true, 0, ""}, {false, 3, "删除全部"}, {true, 0, ""},
                          {false, 4, "开始"}};
    ASSERT_EQ(SendMessageW(bar, TB_BUTTONCOUNT, 0, 0), 9);
    for (int position = 0; position < 9; ++position) {
        SCOPED_TRACE(position);
        TBBUTTON button{};
        ASSERT_TRUE(SendMessageW(bar, TB_GETBUTTON, position, reinterpret_cast<LPARAM>(&button)));
        EXPECT_EQ((button.fsStyle & BTNS_SEP) != 0, items[position].separator);
        // For a separator `iBitmap` is a width and not an image index, so the remaining checks
        // apply to buttons only.
        if (items[position].separator) continue;
        EXPECT_EQ(button.iBitmap, items[position].image);
        EXPECT_TRUE(button.fsState & TBSTATE_ENABLED);
        wchar_t text[64] = {};
        // This message takes a command id, not a position, which is why the id comes from the
        // TBBUTTON just read.
        SendMessageW(bar, TB_GETBUTTONTEXTW, button.idCommand, reinterpret_cast<LPARAM>(text));
        EXPECT_EQ(Narrow(text), items[position].text);
    }
    const auto images = reinterpret_cast<HIMAGELIST>(SendMessageW(bar, TB_GETIMAGELIST, 0, 0));
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(ImageList_GetImageCount(images), 5);
    int width = 0, height = 0;
    ImageList_GetIconSize(images, &width, &height);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 32);
    RECT first{};
    SendMessageW(bar, TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
    EXPECT_EQ(first.left, 5) << "indent";
    EXPECT_GT(first.bottom - first.top, 32) << "text under the image";
    // All five fit the width at the default font: one row, in order.
    RECT last{};
    // Position 8 is the last button. The bar may wrap, and a wrapped button would have a larger
    // top than the first.
    SendMessageW(bar, TB_GETITEMRECT, 8, reinterpret_cast<LPARAM>(&last));
    EXPECT_EQ(last.top, first.top);
    EXPECT_LE(last.right, 330);
}

TEST(Win32Layout, SeparatorLineIsGreyOverWhite) {
    TestWindow test;
    ASSERT_TRUE(test.created);
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    // Made to match the screen, not `memory`: a new memory DC holds a one-bit bitmap, and a bitmap
    // compatible with it would have no colours.
    const HBITMAP picture = CreateCompatibleBitmap(screen, 330, 2);
    const HGDIOBJ previous = SelectObject(memory, picture);
    // The control draws into the bitmap instead of the screen, so windows lying over it cannot
    // change the pixels read.
    SendMessageW(test.window->separatorLine(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
    // Left end, middle and last pixel of the 330 wide line; row 0 is the grey one and row 1 the
    // white one.
    for (int x : {0, 165, 329}) {
        EXPECT_EQ(GetPixel(memory, x, 0), RGB(128, 128, 128)) << x;
        EXPECT_EQ(GetPixel(memory, x, 1), RGB(255, 255, 255)) << x;
    }
    // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
    SelectObject(memory, previous);
    DeleteObject(picture);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

TEST(Win32Layout, LinkIsOrangeOnTheWindowsBackgroundWithAHand) {
    TestWindow test;
    ASSERT_TRUE(test.created);
    // Only the DC's text colour is read, so no bitmap has to be selected.
    const HDC memory = CreateCompatibleDC(nullptr);
    struct Case {
        HWND control;
        COLORREF text;
    };
    const Case cases[] = {{test.window->link(), RGB(255, 128, 0)}, {test.window->formatCaption(), RGB(0, 0, 0)}};
    for (const Case& c : cases) {
        // Asks the main window what a static control asks before drawing. Both cases share one DC
        // and the link comes first, leaving it orange, so the caption passes only if the window
        // sets black itself.
        const LRESULT brush = SendMessageW(test.window->hwnd(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(memory),
                                           reinterpret_cast<LPARAM>(c.control));
        EXPECT_EQ(GetTextColor(memory), c.text) << Narrow(WindowText(c.control));
        // GetSysColorBrush returns a brush the system owns, so the handles can be compared and
        // nothing is deleted.
        EXPECT_EQ(reinterpret_cast<HBRUSH>(brush), GetSysColorBrush(COLOR_BTNFACE));
    }
    DeleteDC(memory);
    // The low word says the pointer is over the client area and the high word names the mouse
    // message, as the system sends it when the pointer moves.
    SendMessageW(test.window->link(), WM_SETCURSOR, reinterpret_cast<WPARAM>(test.window->link()),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
}

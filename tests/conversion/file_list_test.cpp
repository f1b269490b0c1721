/*
 * Checks a list of files held as rows of text cells, and the free functions that delete from it.
 * AppendRow fills columns 0 and 1, and the tests compare column 1 to tell which rows are left and
 * in what order. DeleteSelectedFile and DeleteOnDoubleClick are given no row index: they act on
 * the selection stored in the list, so SetSelectedRow has to come first, with -1 meaning no
 * selection.
 */
#include "conversion/file_list.h"

#include <gtest/gtest.h>

namespace {

// Keeps each message in call order instead of displaying it, so a test can check both the count
// and the text.
class RecordingMessages : public conversion::MessageBoxService {
public:
    void ShowMessage(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

std::vector<std::string> Names(const conversion::FileList& list) {
    std::vector<std::string> names;
    for (int row = 0; row < list.RowCount(); ++row) names.push_back(list.GetCell(row, 1));
    return names;
}

TEST(FileList, AppendReturnsTheNewIndexAndKeepsOrder) {
    conversion::FileList list;
    EXPECT_EQ(list.AppendRow("/p/b", "b"), 0);
    EXPECT_EQ(list.AppendRow("/p/a", "a"), 1);
    EXPECT_EQ(list.AppendRow("/p/a", "a"), 2);  // no uniqueness
    EXPECT_EQ(Names(list), (std::vector<std::string>{"b", "a", "a"}));
    EXPECT_EQ(list.GetCell(1, 0), "/p/a");
    // AppendRow takes no text for column 2, so it reads empty until something sets it.
    EXPECT_EQ(list.GetCell(1, 2), "");
}

TEST(FileList, CellsOutsideTheListReadEmptyAndChangeNothing) {
    conversion::FileList list;
    list.AppendRow("p", "n");
    EXPECT_EQ(list.GetCell(5, 0), "");
    EXPECT_EQ(list.GetCell(-1, 0), "");
    EXPECT_EQ(list.GetCell(0, 3), "");
    list.SetCell(5, 2, "x");
    list.DeleteRow(7);
    list.DeleteRow(-1);
    EXPECT_EQ(list.RowCount(), 1);
}

TEST(FileList, LongTextsReadBackWhole) {
    conversion::FileList list;
    const std::string longPath(2000, 'p');
    list.AppendRow(longPath, std::string(600, 'n'));
    EXPECT_EQ(list.GetCell(0, 0), longPath);
    EXPECT_EQ(list.GetCell(0, 1).size(), 600u);
}

TEST(FileList, DeleteSelectedFile) {
    struct Case {
        int rows;
        int selected;
        std::vector<std::string> expectedNames;
        size_t messages;
    };
    const Case cases[] = {
        {0, -1, {}, 1},                 // empty list: the message, nothing else
        {3, -1, {"A", "B", "C"}, 1},    // no selection
        {3, 1, {"A", "C"}, 0},          // B goes, C moves up
        {3, 2, {"A", "B"}, 0},
    };
    for (const Case& c : cases) {
        conversion::FileList list;
        // Names follow the row index, so three rows become A, B, C and a missing letter shows
        // which row went.
        for (int i = 0; i < c.rows; ++i) list.AppendRow("p", std::string(1, char('A' + i)));
        list.SetSelectedRow(c.selected);
        RecordingMessages messages;
        conversion::DeleteSelectedFile(list, messages);
        EXPECT_EQ(Names(list), c.expectedNames);
        // Must stop the test on a mismatch, since shown[0] below would read past the end of an
        // empty vector.
        ASSERT_EQ(messages.shown.size(), c.messages);
        if (c.messages) {
            EXPECT_EQ(messages.shown[0], "请选择需要删除的文件名！");
        }
    }
}

TEST(FileList, DoubleClickDeletesTheSelectedRowOnly) {
    conversion::FileList list;
    list.AppendRow("p", "A");
    list.AppendRow("p", "B");
    conversion::DeleteOnDoubleClick(list, 10, 200, 0);  // nothing selected: nothing happens
    EXPECT_EQ(list.RowCount(), 2);
    list.SetSelectedRow(0);
    conversion::DeleteOnDoubleClick(list, 10, 200, 2);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"B"}));
}

TEST(FileList, DeleteAllFilesClearsEvenAnEmptyList) {
    conversion::FileList list;
    conversion::DeleteAllFiles(list);
    list.AppendRow("p", "A");
    list.SetSelectedRow(0);
    conversion::DeleteAllFiles(list);
    EXPECT_EQ(list.RowCount(), 0);
    // The selection has to go with the rows, or index 0 would still name a deleted row.
    EXPECT_EQ(list.SelectedRow(), -1);
}

TEST(FileList, DeletingARowKeepsTheSelectionOnTheSameRow) {
    conversion::FileList list;
    for (const char* name : {"A", "B", "C"}) list.AppendRow("p", name);
    list.SetSelectedRow(2);
    // Removing row 0 shifts C from row 2 to row 1, so the stored selection must drop by one to
    // stay on it.
    list.DeleteRow(0);
    EXPECT_EQ(list.SelectedRow(), 1);
    EXPECT_EQ(list.GetCell(list.SelectedRow(), 1), "C");
}

}  // namespace

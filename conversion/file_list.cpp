/*
 * Holds the rows and the one selection, both addressed by position, so a deletion moves every
 * later row up by one. Requests for a row that does not exist change nothing or read as empty. The
 * observer is called only after the rows and selection have their new state, so it can read the
 * list back from inside the call.
 */
#include "conversion/file_list.h"

namespace conversion {

int FileList::AppendRow(const std::string& path, const std::string& name) {
    // The count before the push is the new row's index: 0 for an empty list.
    const int row = RowCount();
    rows_.push_back(FileRow{path, name, {}, {}, {}});
    if (observer_) observer_->RowAppended(row);
    return row;
}

int FileList::RowCount() const {
    return static_cast<int>(rows_.size());
}

std::string FileList::GetCell(int row, int column) const {
    if (!HasRow(row)) return {};
    const FileRow& cells = rows_[static_cast<size_t>(row)];
    switch (column) {
        case 0: return cells.path;
        case 1: return cells.name;
        case 2: return cells.result;
        default: return {};
    }
}

void FileList::SetCell(int row, int column, const std::string& text) {
    if (!HasRow(row)) return;
    FileRow& cells = rows_[static_cast<size_t>(row)];
    switch (column) {
        case 0: cells.path = text; break;
        case 1: cells.name = text; break;
        case 2: cells.result = text; break;
        // Returns instead of breaking, so the observer hears of no change for an unknown column.
        default: return;
    }
    if (observer_) observer_->CellChanged(row, column);
}

// Does not notify the observer; a view learns of the report through the SetCell of the result that
// follows.
void FileList::SetRowReport(int row, const std::string& outputPath, const std::string& reason) {
    if (!HasRow(row)) return;
    FileRow& cells = rows_[static_cast<size_t>(row)];
    cells.outputPath = outputPath;
    cells.reason = reason;
}

std::string FileList::OutputPathOf(int row) const {
    return HasRow(row) ? rows_[static_cast<size_t>(row)].outputPath : std::string();
}

std::string FileList::ReasonOf(int row) const {
    return HasRow(row) ? rows_[static_cast<size_t>(row)].reason : std::string();
}

void FileList::DeleteRow(int row) {
    // Erasing at or past the end would be undefined behaviour.
    if (!HasRow(row)) return;
    rows_.erase(rows_.begin() + row);
    // A report list drops the selection of a deleted row and keeps the
    // selection of another row, which moves up with it.
    if (selectedRow_ == row) selectedRow_ = -1;
    else if (selectedRow_ > row) --selectedRow_;
    // The index is the one the row had before; that position may now hold its successor.
    if (observer_) observer_->RowDeleted(row);
}

void FileList::DeleteAllRows() {
    rows_.clear();
    selectedRow_ = -1;
    if (observer_) observer_->AllRowsDeleted();
}

// Any row that does not exist becomes -1, so the delete commands need to test only for that value.
void FileList::SetSelectedRow(int row) {
    selectedRow_ = HasRow(row) ? row : -1;
}

void DeleteSelectedFile(FileList& list, MessageBoxService& messages) {
    const int selected = list.SelectedRow();
    if (selected == -1) {
        messages.ShowMessage("请选择需要删除的文件名！");
        return;
    }
    list.DeleteRow(selected);
}

void DeleteAllFiles(FileList& list) {
    list.DeleteAllRows();
}

void DeleteOnDoubleClick(FileList& list, int, int, int) {
    const int selected = list.SelectedRow();
    if (selected != -1) list.DeleteRow(selected);
}

}  // namespace conversion

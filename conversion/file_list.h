// The work list: ordered rows of three texts (path, name, result), new rows
// at the end, never sorted, at most one selected row.
#pragma once

#include <string>
#include <vector>

namespace conversion {

struct FileRow {
    std::string path;    // column 0, "文件路径"
    std::string name;    // column 1, "文件名"
    std::string result;  // column 2, "处理结果"
    // Not cells: set with the result for whoever explains a row on demand
    // (the window's row tooltip, the driver's standard error).
    std::string outputPath;  // the file the row wrote, when it reads 成功
    std::string reason;      // why not, in words, when it reads anything else
};

// Told of every change, so that a view can mirror the rows as they are.
class FileListObserver {
public:
    virtual ~FileListObserver() = default;
    virtual void RowAppended(int row) = 0;
    virtual void CellChanged(int row, int column) = 0;
    virtual void RowDeleted(int row) = 0;
    virtual void AllRowsDeleted() = 0;
};

class FileList {
public:
    static constexpr int kColumnCount = 3;

    int AppendRow(const std::string& path, const std::string& name);
    int RowCount() const;
    // The cell's whole text; the empty text for a row or column that does not exist.
    std::string GetCell(int row, int column) const;
    void SetCell(int row, int column, const std::string& text);
    // The row's output file or failure reason, set just before its result
    // cell; empty for a row no run has finished.
    void SetRowReport(int row, const std::string& outputPath, const std::string& reason);
    std::string OutputPathOf(int row) const;
    std::string ReasonOf(int row) const;
    void DeleteRow(int row);
    void DeleteAllRows();
    // The selected row, or -1 when none is.
    int SelectedRow() const { return selectedRow_; }
    // The view reports the user's choice here; -1 clears it.
    void SetSelectedRow(int row);

    void SetObserver(FileListObserver* observer) { observer_ = observer; }
    const std::vector<FileRow>& rows() const { return rows_; }

private:
    bool HasRow(int row) const { return row >= 0 && row < RowCount(); }

    std::vector<FileRow> rows_;
    int selectedRow_ = -1;
    FileListObserver* observer_ = nullptr;
};

// Shows a message box: caption "信息：", one OK button, no icon, modal.
class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    virtual void ShowMessage(const std::string& text) = 0;
};

// The three delete commands.
void DeleteSelectedFile(FileList& list, MessageBoxService& messages);
void DeleteAllFiles(FileList& list);
// The event's pointer position and key state are ignored: the selected row goes.
void DeleteOnDoubleClick(FileList& list, int x = 0, int y = 0, int keyState = 0);

}  // namespace conversion

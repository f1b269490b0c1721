// The batch run of a live window, shared by both windows: the rows are
// converted on a thread of the run's own, over a copy of their paths and
// names, while the window's thread keeps painting and answering the system.
// Each finished row's texts cross back to the window's thread by a queue the
// window empties when it is woken; nothing of the window's list is touched
// off its thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "conversion/batch.h"
#include "conversion/file_list.h"

namespace ui {

// One finished row as the run left it.
struct FinishedRow {
    int row = -1;
    std::string result;
    std::string outputPath;
    std::string reason;
};

class WindowRun {
public:
    // `wake` is called on the run's thread after each finished row and once
    // when the run is over; it only posts to the window's thread (queued),
    // which then calls TakeFinishedRows. `workers` as StartConversion takes it.
    WindowRun(const conversion::FileList& list, int formatSelection, std::string outputDirectory,
              std::function<void()> wake, unsigned workers = 0);
    // Stops the run after the rows in flight and waits for it.
    ~WindowRun();
    WindowRun(const WindowRun&) = delete;
    WindowRun& operator=(const WindowRun&) = delete;

    // Starts the run's thread; when the system refuses one, the rows are
    // converted here, on the calling thread, before it returns.
    void Start();
    // From any thread: no row starts any more; those started are finished whole.
    void RequestStop();
    bool StopRequested() const { return stop_.load(); }
    // The rows finished since the last call, in row order.
    std::vector<FinishedRow> TakeFinishedRows();
    // True once the run is over (every row it will finish has been queued).
    bool Over() const { return over_.load(); }
    // Waits until the run is over.
    void Wait();
    int RowCount() const { return rowCount_; }

private:
    class Window;
    void Run();

    conversion::FileList rows_;  // the run's own copy: paths and names
    const int rowCount_;
    const unsigned workers_;
    std::unique_ptr<Window> window_;
    std::function<void()> wake_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> over_{false};
    std::mutex mutex_;
    std::vector<FinishedRow> finished_;
    std::thread thread_;
};

// Clears every row's result and report, as a run does when it starts.
void ClearResults(conversion::FileList& list);
// Writes a finished row into the window's list: its report, then its result.
void ApplyFinishedRow(conversion::FileList& list, const FinishedRow& row);
// The window's title during a run: "12/150 - <title>".
std::string ProgressTitle(int finished, int total, const std::string& title);
// What a row's tooltip says: the output file for 成功, the reason for any
// other result, the source path while the row has none.
std::string RowTooltip(const conversion::FileList& list, int row);

}  // namespace ui

/*
 * Runs a batch on a private copy of the rows and passes results between threads through a
 * mutex-guarded queue. Start launches Run, the batch reports each row to Window::RowFinished, and
 * that queues the texts before calling the wake callback. The receiving side drains the queue with
 * TakeFinishedRows and writes each entry into its own list with ApplyFinishedRow. Stop and over
 * are separate atomics, readable without the mutex.
 */
#include "ui/window_run.h"

#include <exception>
#include <system_error>
#include <utility>

namespace ui {

// What the batch asks of the window, answered on the run's thread from what
// the window gave when the run started.
class WindowRun::Window : public conversion::ConversionWindow {
public:
    Window(WindowRun& run, int formatSelection, std::string outputDirectory)
        : run_(run), formatSelection_(formatSelection), outputDirectory_(std::move(outputDirectory)) {}
    int FormatSelection() override { return formatSelection_; }
    std::string OutputDirectory() override { return outputDirectory_; }
    // The list is never empty here: the window shows that message itself.
    void ShowMessage(const std::string&) override {}
    bool StopRequested() override { return run_.StopRequested(); }
    void RowFinished(int row) override {
        FinishedRow finished;
        finished.row = row;
        finished.result = run_.rows_.GetCell(row, 2);
        finished.outputPath = run_.rows_.OutputPathOf(row);
        finished.reason = run_.rows_.ReasonOf(row);
        {
            std::lock_guard<std::mutex> lock(run_.mutex_);
            run_.finished_.push_back(std::move(finished));
        }
        // Called with the mutex released, so a callback that goes straight to TakeFinishedRows
        // does not deadlock.
        run_.wake_();
    }

private:
    WindowRun& run_;
    const int formatSelection_;
    const std::string outputDirectory_;
};

WindowRun::WindowRun(const conversion::FileList& list, int formatSelection, std::string outputDirectory,
                     std::function<void()> wake, unsigned workers)
    : rowCount_(list.RowCount()),
      workers_(workers),
      window_(std::make_unique<Window>(*this, formatSelection, std::move(outputDirectory))),
      wake_(std::move(wake)) {
    // Copied in order, so a finished row's index fits the source list only while that list keeps
    // its rows in place.
    for (const conversion::FileRow& row : list.rows()) rows_.AppendRow(row.path, row.name);
}

// The thread uses this object's members, so it must be joined before they are destroyed.
WindowRun::~WindowRun() {
    RequestStop();
    Wait();
}

void WindowRun::Start() {
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // No thread exists here, so the wake callback runs on the caller's thread and Wait returns
        // at once.
        Run();
    }
}

void WindowRun::Run() {
    try {
        conversion::StartConversion(rows_, *window_, workers_);
    } catch (...) {
        // Whatever the run could not finish keeps an empty result; the
        // window must still learn that it is over.
    }
    // Set before the last wake, so that wake finds Over() true; draining the queue after seeing it
    // misses no row.
    over_.store(true);
    wake_();
}

void WindowRun::RequestStop() {
    stop_.store(true);
}

std::vector<FinishedRow> WindowRun::TakeFinishedRows() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(finished_, {});
}

void WindowRun::Wait() {
    if (thread_.joinable()) thread_.join();
}

void ClearResults(conversion::FileList& list) {
    for (int row = 0; row < list.RowCount(); ++row) {
        list.SetRowReport(row, {}, {});
        if (!list.GetCell(row, 2).empty()) list.SetCell(row, 2, {});
    }
}

void ApplyFinishedRow(conversion::FileList& list, const FinishedRow& row) {
    // With three rows, indexes 0 to 2 pass; the default -1 and 3 are ignored.
    if (row.row < 0 || row.row >= list.RowCount()) return;
    list.SetRowReport(row.row, row.outputPath, row.reason);
    list.SetCell(row.row, 2, row.result);
}

std::string ProgressTitle(int finished, int total, const std::string& title) {
    return std::to_string(finished) + "/" + std::to_string(total) + " - " + title;
}

std::string RowTooltip(const conversion::FileList& list, int row) {
    if (row < 0 || row >= list.RowCount()) return {};
    if (list.GetCell(row, 2).empty()) return list.GetCell(row, 0);
    if (list.GetCell(row, 2) == conversion::kResultSuccess) return list.OutputPathOf(row);
    const std::string reason = list.ReasonOf(row);
    // A result without a reason falls back to the source path.
    return reason.empty() ? list.GetCell(row, 0) : reason;
}

}  // namespace ui

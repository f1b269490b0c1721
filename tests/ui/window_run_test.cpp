// The window's run off its thread: the same results as a run on the calling
// thread, each finished row handed over in order, the window's list left
// alone until it takes them, and a stop that finishes the rows in flight.
#include "ui/window_run.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "conversion/batch_support.h"
#include "platform/filesystem.h"
#include "support/test_support.h"

namespace {

using conversion::FileList;

// Counts the run's wake-ups; the test thread waits for them as a window's
// loop would.
struct Wakes {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    void Wake() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++count;
        }
        changed.notify_all();
    }
};

void FillList(FileList& list, const testing_support::TemporaryFolder& folder, int rows) {
    const std::vector<uint8_t> picture = batch_support::BmpBytes(64, 48, 7);
    testing_support::WriteBytes(folder.File("p.bmp"), picture);
    testing_support::WriteText(folder.File("notes.txt"), "not a picture");
    for (int row = 0; row < rows; ++row) {
        const bool good = row % 3 != 2;
        list.AppendRow(folder.File(good ? "p.bmp" : "notes.txt"), "row" + std::to_string(row) + (good ? ".bmp" : ".txt"));
    }
}

}  // namespace

TEST(WindowRun, GivesTheResultsOfARunOnTheCallingThreadRowByRow) {
    for (unsigned workers : {1u, 3u}) {
        SCOPED_TRACE(workers);
        testing_support::TemporaryFolder sources, here, there;
        FileList list, reference;
        FillList(list, sources, 12);
        FillList(reference, sources, 12);
        list.SetCell(0, 2, "失败");  // an earlier run's
        batch_support::FakeWindow referenceWindow(2, here.path());
        conversion::StartConversion(reference, referenceWindow, workers);

        ui::ClearResults(list);
        EXPECT_EQ(list.GetCell(0, 2), "");
        Wakes wakes;
        ui::WindowRun run(list, 2, there.path(), [&] { wakes.Wake(); }, workers);
        run.Start();
        std::vector<int> order;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(wakes.mutex);
                wakes.changed.wait(lock, [&] { return wakes.count > 0; });
                wakes.count = 0;
            }
            for (const ui::FinishedRow& row : run.TakeFinishedRows()) {
                ui::ApplyFinishedRow(list, row);
                order.push_back(row.row);
            }
            if (run.Over()) break;
        }
        run.Wait();
        for (const ui::FinishedRow& row : run.TakeFinishedRows()) {
            ui::ApplyFinishedRow(list, row);
            order.push_back(row.row);
        }
        std::vector<int> expectedOrder;
        for (int row = 0; row < 12; ++row) expectedOrder.push_back(row);
        EXPECT_EQ(order, expectedOrder);
        for (int row = 0; row < 12; ++row) {
            EXPECT_EQ(list.GetCell(row, 2), reference.GetCell(row, 2)) << row;
            EXPECT_EQ(list.ReasonOf(row), reference.ReasonOf(row)) << row;
            const std::string expectedOutput = reference.OutputPathOf(row).empty()
                                                   ? std::string()
                                                   : there.path() + platform::kPathSeparator + "row" +
                                                         std::to_string(row) + ".png";
            EXPECT_EQ(list.OutputPathOf(row), expectedOutput) << row;
            if (!expectedOutput.empty()) {
                EXPECT_EQ(testing_support::ReadBytes(expectedOutput),
                          testing_support::ReadBytes(here.File("row" + std::to_string(row) + ".png")));
            }
        }
    }
}

TEST(WindowRun, AStopFinishesTheRowsInFlightAndNoOthers) {
    testing_support::TemporaryFolder sources, output;
    FileList list;
    FillList(list, sources, 60);
    Wakes wakes;
    // The stop is asked at the first row's wake-up itself: asked only once
    // the test's thread woke, a fast machine has finished all 60 rows by then.
    ui::WindowRun* running = nullptr;
    ui::WindowRun run(list, 0, output.path(), [&] {
        running->RequestStop();
        wakes.Wake();
    }, 2);
    running = &run;
    run.Start();
    {
        // Stopped once the first row is in.
        std::unique_lock<std::mutex> lock(wakes.mutex);
        wakes.changed.wait(lock, [&] { return wakes.count > 0; });
    }
    run.RequestStop();
    run.Wait();
    EXPECT_TRUE(run.Over());
    const std::vector<ui::FinishedRow> rows = run.TakeFinishedRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_LT(rows.size(), size_t(60));
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].row, int(i));
    // No file of a row not finished, and no temporary one.
    size_t files = 0;
    platform::DirectoryEnumeration entries(output.path() + platform::kPathSeparator);
    for (std::string name = entries.Next(); !name.empty(); name = entries.Next()) ++files;
    size_t written = 0;
    for (const ui::FinishedRow& row : rows) written += row.result == conversion::kResultSuccess ? 1 : 0;
    EXPECT_EQ(files, written);
}

TEST(WindowRun, TooltipNamesTheOutputTheReasonOrTheSource) {
    FileList list;
    list.AppendRow("/p/a.bmp", "a.bmp");
    EXPECT_EQ(ui::RowTooltip(list, 0), "/p/a.bmp");
    ui::ApplyFinishedRow(list, {0, conversion::kResultSuccess, "/out/a.jpg", ""});
    EXPECT_EQ(ui::RowTooltip(list, 0), "/out/a.jpg");
    ui::ApplyFinishedRow(list, {0, conversion::kResultUnknownFormat, "", conversion::kReasonMissing});
    EXPECT_EQ(ui::RowTooltip(list, 0), conversion::kReasonMissing);
    ui::ClearResults(list);
    EXPECT_EQ(ui::RowTooltip(list, 0), "/p/a.bmp");
    EXPECT_EQ(ui::RowTooltip(list, 5), "");
    EXPECT_EQ(ui::ProgressTitle(12, 150, "T"), "12/150 - T");
}

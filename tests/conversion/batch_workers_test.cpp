// The batch run on several workers: every result text, every file left in
// the output folder and the order in which rows are reported are those of the
// run on one worker, which is one row after another.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <gtest/gtest.h>

#include "conversion/batch.h"
#include "imaging/byte_sink.h"
#include "imaging/codecs/bmp.h"
#include "imaging/image_object.h"
#include "platform/filesystem.h"
#include "support/test_support.h"
#include "tests/conversion/batch_support.h"

using conversion::FileList;
using testing_support::TemporaryFolder;

namespace {

using batch_support::BmpBytes;
using batch_support::FakeWindow;

// A width x height BMP of 8 bits per pixel whose 256 palette entries are
// shades of one colour.
std::vector<uint8_t> PaletteBmpBytes(uint32_t width, uint32_t height) {
    imaging::Image image;
    image.Create(width, height, 8);
    for (uint32_t i = 0; i < 256; ++i) image.Palette()[i] = imaging::RgbQuad{uint8_t(i), uint8_t(i / 2), 40, 0};
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) testing_support::SetPixelIndex(image, x, y, (x * 7 + y * 3) % 256);
    }
    imaging::MemorySink sink;
    imaging::bmp::Write(image, sink);
    return sink.bytes;
}

std::vector<std::string> Results(const FileList& list) {
    std::vector<std::string> results;
    for (int row = 0; row < list.RowCount(); ++row) results.push_back(list.GetCell(row, 2));
    return results;
}

// Every entry of a folder: a file's bytes, or "<folder>".
std::map<std::string, std::vector<uint8_t>> FolderContents(const std::string& folder) {
    std::map<std::string, std::vector<uint8_t>> contents;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory()) {
            contents[name] = {'<', 'd', '>'};
        } else {
            contents[name] = testing_support::ReadBytes(entry.path().string());
        }
    }
    return contents;
}

struct Row {
    const char* source;  // "in:NAME" in the sources, "out:BASE" the output folder's BASE + the target's extension
    const char* name;
    // The result on one worker for JPG, GIF, PNG, BMP, ICO.
    const char* results[5];
};

constexpr char S[] = "成功";
constexpr char F[] = "失败";
constexpr char U[] = "未知格式";

// 24-bit sources (a: 300 x 240, enough for the nearest-colour pass to split,
// b: 64 x 48, small: 48 x 48, c: 200 x 400) between palette ones, with the
// GIF target's colour tree carried from each to the next.
const Row kRows[] = {
    {"in:a.bmp", "a.bmp", {S, S, S, S, F}},            // too large for an icon
    {"in:notes.png", "notes.png", {U, U, U, U, U}},    // text under an image's name
    {"in:pal.bmp", "pal.bmp", {F, S, S, S, S}},        // a colour palette has no JPEG
    {"in:missing.bmp", "missing.bmp", {U, U, U, U, U}},
    {"in:b.bmp", "x.bmp", {S, S, S, S, S}},
    {"out:a", "again.bmp", {S, S, S, S, U}},           // what row 0 wrote (no icon was)
    {"in:small.bmp", "x.png", {S, S, S, S, S}},        // the same output as row 4: written as "x (2)"
    {"in:a.bmp", "blocked.bmp", {F, F, F, F, F}},      // a folder stands at the output path
    {"out:pre", "early.bmp", {S, S, S, S, S}},         // the file that stood there before row 10 replaces it
    {"in:pal.bmp", "pal2.bmp", {F, S, S, S, S}},
    {"in:b.bmp", "pre.bmp", {S, S, S, S, S}},
    {"out:late", "late2.bmp", {U, U, U, U, U}},        // row 12 writes it only later
    {"in:small.bmp", "late.bmp", {S, S, S, S, S}},
    {"in:c.bmp", "c.bmp", {S, S, S, S, F}},
};

struct RunOutcome {
    std::vector<std::string> results;
    std::map<std::string, std::vector<uint8_t>> files;
};

RunOutcome RunList(const TemporaryFolder& in, int selection, unsigned workers) {
    const std::string extension = conversion::TargetForSelection(selection).extension;
    TemporaryFolder out;
    testing_support::WriteBytes(out.File("pre" + extension), BmpBytes(16, 16, 5));
    std::filesystem::create_directory(out.File("blocked" + extension));
    FileList list;
    for (const Row& row : kRows) {
        const std::string source = row.source;
        const std::string path = source.compare(0, 3, "in:") == 0 ? in.File(source.substr(3))
                                                                  : out.File(source.substr(4) + extension);
        list.AppendRow(path, row.name);
    }
    FakeWindow window(selection, out.path());
    window.list = &list;
    conversion::StartConversion(list, window, workers);

    RunOutcome outcome;
    outcome.results = window.Snapshot();
    outcome.files = FolderContents(out.path());
    // Reported in row order, each row once its result and every earlier one is set.
    const int rows = list.RowCount();
    EXPECT_EQ(int(window.finished.size()), rows) << workers << " workers";
    for (int i = 0; i < rows && i < int(window.finished.size()); ++i) {
        EXPECT_EQ(window.finished[i], i) << workers << " workers";
        for (int j = 0; j < rows; ++j) {
            EXPECT_EQ(window.seen[i][j], j <= i ? outcome.results[j] : "") << "row " << j << " when " << i << " finished, "
                                                                          << workers << " workers";
        }
    }
    return outcome;
}

TEST(StartConversionOnWorkers, EveryTargetGivesTheOneWorkerResultsAndFiles) {
    TemporaryFolder in;
    testing_support::WriteBytes(in.File("a.bmp"), BmpBytes(300, 240, 10));
    testing_support::WriteBytes(in.File("b.bmp"), BmpBytes(64, 48, 200));
    testing_support::WriteBytes(in.File("small.bmp"), BmpBytes(48, 48, 120));
    testing_support::WriteBytes(in.File("c.bmp"), BmpBytes(200, 400, 77));
    testing_support::WriteBytes(in.File("pal.bmp"), PaletteBmpBytes(40, 30));
    testing_support::WriteText(in.File("notes.png"), "just some text, not an image\n");

    for (int selection = 0; selection < conversion::kTargetCount; ++selection) {
        const char* target = conversion::TargetForSelection(selection).boxEntry;
        const RunOutcome alone = RunList(in, selection, 1);
        for (size_t row = 0; row < std::size(kRows); ++row) {
            EXPECT_EQ(alone.results[row], kRows[row].results[selection]) << target << ", row " << row;
        }
        for (const unsigned workers : {2u, 8u}) {
            const RunOutcome together = RunList(in, selection, workers);
            EXPECT_EQ(together.results, alone.results) << target << ", " << workers << " workers";
            EXPECT_TRUE(together.files == alone.files) << target << ", " << workers << " workers";
        }
        // Two equal output names keep both files.
        const std::string extension = conversion::TargetForSelection(selection).extension;
        EXPECT_EQ(alone.files.count("x" + extension), 1u) << target;
        EXPECT_EQ(alone.files.count("x (2)" + extension), 1u) << target;
    }
}

// The names a run writes: no row's file replaces another row's of the same
// run, whatever the number of workers; the later row's gets the first free
// "base (n)" name, fixed before any row starts.
TEST(StartConversionOnWorkers, NoRowReplacesAnotherRowsFile) {
#ifdef _WIN32
    constexpr bool kCaseIgnored = true;
#else
    constexpr bool kCaseIgnored = false;
#endif
    const struct {
        std::vector<std::string> names;
        std::vector<std::string> before;   // files in the output folder before the run
        std::vector<std::string> written;  // each row's output name, in row order
    } cases[] = {
        {{"img_0001", "img_0002"}, {}, {"img_0001.png", "img_0002.png"}},
        {{"a.b.c.jpg"}, {}, {"a.png"}},
        {{".bmp", ".gif"}, {}, {".png", " (2).png"}},  // a name that begins with "." has an empty base
        {{"photo.jpg", "photo.png"}, {}, {"photo.png", "photo (2).png"}},
        {{"trip.day1.jpg", "trip.day2.jpg"}, {}, {"trip.png", "trip (2).png"}},
        {{"x.bmp", "x.gif", "x.jpg"}, {}, {"x.png", "x (2).png", "x (3).png"}},
        {{"x.bmp", "x (2).gif", "x.jpg"}, {}, {"x.png", "x (2).png", "x (3).png"}},
        {{"x.bmp", "x.gif", "x (2).jpg"}, {}, {"x.png", "x (2).png", "x (2) (2).png"}},
        {{"old.bmp"}, {"old.png"}, {"old.png"}},  // a file from before the run is replaced
        {{"old.bmp", "old.gif"}, {"old (2).png"}, {"old.png", "old (2).png"}},
        {{"Case.bmp", "case.bmp"}, {}, {"Case.png", kCaseIgnored ? "case (2).png" : "case.png"}},
    };
    TemporaryFolder in;
    for (const auto& c : cases) {
        for (const unsigned workers : {1u, 2u, 8u}) {
            TemporaryFolder out;
            for (const std::string& name : c.before) testing_support::WriteText(out.File(name), "from before");
            FileList list;
            for (size_t row = 0; row < c.names.size(); ++row) {
                const std::string source = in.File("s" + std::to_string(row) + ".bmp");
                testing_support::WriteBytes(source, BmpBytes(4 + uint32_t(row), 3, uint8_t(row)));
                list.AppendRow(source, c.names[row]);
            }
            FakeWindow window(2, out.path());
            conversion::StartConversion(list, window, workers);
            for (size_t row = 0; row < c.names.size(); ++row) {
                EXPECT_EQ(list.GetCell(int(row), 2), "成功") << c.names[row] << ", " << workers << " workers";
                EXPECT_EQ(list.OutputPathOf(int(row)), out.path() + platform::kPathSeparator + c.written[row])
                    << c.names[row] << ", " << workers;
            }
            std::set<std::string> expected(c.before.begin(), c.before.end());
            for (const std::string& name : c.written) expected.insert(name);
            std::set<std::string> present;
            for (const auto& entry : FolderContents(out.path())) present.insert(entry.first);
            EXPECT_EQ(present, expected) << c.names[0] << ", " << workers << " workers";
            // Every row's file holds its own picture: widths differ from row to row.
            for (size_t row = 0; row < c.written.size(); ++row) {
                imaging::ImageObject image;
                ASSERT_TRUE(image.DecodeFromFile(out.File(c.written[row]), 0)) << c.written[row];
                EXPECT_EQ(image.image()->Width(), 4 + row) << c.written[row] << ", " << workers << " workers";
            }
        }
    }
}

// Whatever a run makes (kept bitmap blocks, colour memories, threads) goes
// when it ends: two photographs' worth of pixels leave nothing resident.
TEST(StartConversionOnWorkers, TheRunReleasesWhatItMade) {
    if (testing_support::kSanitized) GTEST_SKIP() << "the sanitizers' allocators keep freed memory on purpose";
    TemporaryFolder in;
    testing_support::WriteBytes(in.File("one.bmp"), BmpBytes(3000, 2000, 30));
    testing_support::WriteBytes(in.File("two.bmp"), BmpBytes(2000, 3000, 90));
    constexpr int64_t kBound = int64_t(8) << 20;
    for (const int selection : {1, 2}) {  // GIF, PNG
        for (const unsigned workers : {1u, 2u, 0u}) {
            TemporaryFolder out;
            const int64_t grown = testing_support::ResidentMemoryGrowth([&] {
                FileList list;
                list.AppendRow(in.File("one.bmp"), "one.bmp");
                list.AppendRow(in.File("two.bmp"), "two.bmp");
                FakeWindow window(selection, out.path());
                conversion::StartConversion(list, window, workers);
                if (Results(list) != std::vector<std::string>{"成功", "成功"}) _exit(1);
            });
            if (grown == -1) GTEST_SKIP() << "resident memory is not measured on this system";
            EXPECT_LT(grown, kBound) << conversion::TargetForSelection(selection).boxEntry << ", " << workers
                                     << " workers: " << (grown >> 20) << " MB";
        }
    }
}

// A process that runs batch after batch holds no more after them than
// before: what the run's threads freed goes back to the system each time.
TEST(StartConversionOnWorkers, ThirtyRunsLeaveNothingResident) {
    if (testing_support::kSanitized) GTEST_SKIP() << "the sanitizers' allocators keep freed memory on purpose";
    TemporaryFolder in;
    testing_support::WriteBytes(in.File("a.bmp"), BmpBytes(400, 300, 30));
    testing_support::WriteBytes(in.File("b.bmp"), BmpBytes(150, 100, 90));
    testing_support::WriteBytes(in.File("pal.bmp"), PaletteBmpBytes(100, 50));
    const auto runOnce = [&](int selection, unsigned workers) {
        TemporaryFolder out;
        FileList list;
        for (int row = 0; row < 16; ++row) {
            list.AppendRow(in.File(row % 3 == 0 ? "a.bmp" : row % 3 == 1 ? "b.bmp" : "pal.bmp"),
                           "r" + std::to_string(row) + ".bmp");
        }
        FakeWindow window(selection, out.path());
        conversion::StartConversion(list, window, workers);
        return Results(list) == std::vector<std::string>(16, "成功");
    };
    for (const int selection : {1, 2}) {  // GIF, PNG
        for (const unsigned workers : {1u, 8u}) {
            // The libraries' code and the first run's own lasting state are in place before.
            const auto first = [&] {
                if (!runOnce(selection, workers)) _exit(1);
            };
            const int64_t grown = testing_support::ResidentMemoryGrowth(first, [&] {
                for (int run = 0; run < 30; ++run) {
                    if (!runOnce(selection, workers)) _exit(1);
                }
            });
            if (grown == -1) GTEST_SKIP() << "resident memory is not measured on this system";
            EXPECT_LT(grown, int64_t(1) << 20) << conversion::TargetForSelection(selection).boxEntry << ", "
                                               << workers << " workers: " << (grown >> 10) << " KB";
        }
    }
}

}  // namespace

namespace {

// Asks the run to stop once `rowsBeforeStop` rows are finished, as a window
// being closed does.
class StoppingWindow : public FakeWindow {
public:
    StoppingWindow(int selection, std::string directory, int rowsBeforeStop)
        : FakeWindow(selection, std::move(directory)), rowsBeforeStop_(rowsBeforeStop) {}
    bool StopRequested() override { return int(finished.size()) >= rowsBeforeStop_; }

private:
    int rowsBeforeStop_;
};

// A stop ends the run after the rows already started: those are finished
// whole in row order, the rest keep an empty result and write nothing.
TEST(StartConversionOnWorkers, AStopFinishesTheRowsStartedAndNoOthers) {
    const struct {
        unsigned workers;
        int rowsBeforeStop;
    } cases[] = {{1, 0}, {1, 3}, {2, 1}, {8, 2}, {8, 40}};
    for (const auto& c : cases) {
        TemporaryFolder in, out;
        testing_support::WriteBytes(in.File("a.bmp"), BmpBytes(64, 48, 3));
        FileList list;
        constexpr int kRows = 40;
        for (int row = 0; row < kRows; ++row) list.AppendRow(in.File("a.bmp"), "r" + std::to_string(row) + ".bmp");
        StoppingWindow window(2, out.path(), c.rowsBeforeStop);
        conversion::StartConversion(list, window, c.workers);
        const std::vector<std::string> results = Results(list);
        int finished = 0;
        while (finished < kRows && results[size_t(finished)] == "成功") ++finished;
        EXPECT_GE(finished, c.rowsBeforeStop) << c.workers;
        if (c.workers == 1) {
            EXPECT_EQ(finished, c.rowsBeforeStop) << "one worker starts no row ahead";
        }
        for (int row = 0; row < kRows; ++row) {
            EXPECT_EQ(results[size_t(row)], row < finished ? "成功" : "") << c.workers << " row " << row;
            EXPECT_EQ(testing_support::Exists(out.File("r" + std::to_string(row) + ".png")), row < finished)
                << c.workers << " row " << row;
        }
        EXPECT_EQ(int(window.finished.size()), finished);
        EXPECT_EQ(FolderContents(out.path()).size(), size_t(finished)) << "no file but the finished rows'";
    }
}

}  // namespace

namespace {

// A window whose RowFinished throws at one row, as any failing callback may.
class ThrowingWindow : public FakeWindow {
public:
    ThrowingWindow(int selection, std::string directory, int throwAt)
        : FakeWindow(selection, std::move(directory)), throwAt_(throwAt) {}
    void RowFinished(int row) override {
        FakeWindow::RowFinished(row);
        if (row == throwAt_) throw std::runtime_error("window gone");
    }

private:
    int throwAt_;
};

int OpenFileCount() {
#ifdef _WIN32
    return 0;
#else
    return int(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
#endif
}

// The exception comes back out of the run, whose workers have stopped and
// whose rows hold no file any more: the rows finished keep their files, no
// other row leaves anything in the folder.
TEST(StartConversionOnWorkers, AThrowingCallbackEndsTheRun) {
    TemporaryFolder in;
    testing_support::WriteBytes(in.File("rgb.bmp"), BmpBytes(64, 48, 3));
    testing_support::WriteBytes(in.File("pal.bmp"), PaletteBmpBytes(20, 10));
    constexpr int kRows = 40;
    for (const int selection : {1, 2}) {  // GIF: every other row waits for its turn at the quantiser
        for (const int throwAt : {0, 5, 0, 5, 0, 5}) {  // row 5 is a 24-bit one; the moments vary
            for (const unsigned workers : {1u, 8u}) {
                TemporaryFolder out;
                FileList list;
                const std::string extension = conversion::TargetForSelection(selection).extension;
                for (int row = 0; row < kRows; ++row) {
                    // Every fourth row reads the row before's output, so its worker waits for that row.
                    const std::string source = row % 4 == 2 ? out.File("r" + std::to_string(row - 1) + extension)
                                                            : in.File(row % 2 ? "rgb.bmp" : "pal.bmp");
                    list.AppendRow(source, "r" + std::to_string(row) + ".bmp");
                }
                ThrowingWindow window(selection, out.path(), throwAt);
                const int filesBefore = OpenFileCount();
                EXPECT_THROW(conversion::StartConversion(list, window, workers), std::runtime_error);
                EXPECT_EQ(OpenFileCount(), filesBefore);
                EXPECT_EQ(window.finished.size(), size_t(throwAt) + 1);
                std::set<std::string> expected;
                for (int row = 0; row <= throwAt; ++row) {
                    expected.insert("r" + std::to_string(row) + extension);
                }
                std::set<std::string> present;
                for (const auto& entry : FolderContents(out.path())) present.insert(entry.first);
                EXPECT_EQ(present, expected) << selection << ", row " << throwAt << ", " << workers << " workers";
            }
        }
    }
}

}  // namespace

#include <jpeglib.h>

namespace {

// A progressive JPEG of noise-free gradients, written by libjpeg itself.
std::vector<uint8_t> ProgressiveJpeg(uint32_t width, uint32_t height) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(size_t(width) * 3);
    while (info.next_scanline < height) {
        for (uint32_t x = 0; x < width; ++x) {
            row[x * 3] = uint8_t(x);
            row[x * 3 + 1] = uint8_t(info.next_scanline);
            row[x * 3 + 2] = uint8_t(x + info.next_scanline);
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return bytes;
}

// libjpeg's whole-image coefficients of a progressive file count against the
// run's budget: many such files at once stay near the budget and one row's
// worth, not every worker's whole picture twice over.
TEST(StartConversionOnWorkers, ProgressiveJpegsStayWithinTheBudget) {
    if (testing_support::kSanitized) GTEST_SKIP() << "the sanitizers' allocators keep freed memory on purpose";
    TemporaryFolder in;
    testing_support::WriteBytes(in.File("p.jpg"), ProgressiveJpeg(4000, 3000));  // 36 MB coefficients, 36 MB bitmap
    for (const unsigned workers : {1u, 8u}) {
        TemporaryFolder out;
        const int64_t peak = testing_support::PeakMemoryGrowth([&] {
            FileList list;
            for (int row = 0; row < 12; ++row) list.AppendRow(in.File("p.jpg"), "p" + std::to_string(row) + ".jpg");
            FakeWindow window(3, out.path());  // BMP: the writer itself holds little
            conversion::StartConversion(list, window, workers);
            if (Results(list) != std::vector<std::string>(12, "成功")) _exit(1);
        });
        if (peak == -1) GTEST_SKIP() << "peak memory is not measured on this system";
        // The budget and one row's coefficients and bitmap.
        EXPECT_LT(peak, int64_t(256 + 72) << 20) << workers << " workers: " << (peak >> 20) << " MB";
    }
}

}  // namespace

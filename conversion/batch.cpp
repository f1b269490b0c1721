#include "conversion/batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "imaging/bitmap_blocks.h"
#include "imaging/colour/transform_cache.h"
#include "imaging/formats.h"
#include "imaging/image.h"
#include "imaging/image_object.h"
#include "imaging/parallel.h"
#include "imaging/quantizer.h"
#include "imaging/worker_buffers.h"
#include "platform/filesystem.h"
#include "platform/memory.h"
#include "platform/text.h"

namespace conversion {

namespace {

constexpr TargetFormat kTargets[kTargetCount] = {
    {"JPG", imaging::IMAGE_FORMAT_JPG, ".jpg"},
    {"GIF", imaging::IMAGE_FORMAT_GIF, ".gif"},
    {"PNG", imaging::IMAGE_FORMAT_PNG, ".png"},
    {"BMP", imaging::IMAGE_FORMAT_BMP, ".bmp"},
    {"ICO", imaging::IMAGE_FORMAT_ICO, ".ico"},
};

// The pixels a run's decoded images and reduced copies may hold at once.
// Rows start ahead of the one the run finishes next only while their bitmaps
// fit; the row first in line always gets its own, so one picture larger than
// this is converted alone, as one row after another would.
constexpr size_t kBitmapBudget = size_t(256) << 20;
// Rows a worker may start ahead of the row the run finishes next, per worker:
// a finished row holds only its uncommitted output file until its turn.
constexpr int kRowsAheadPerWorker = 4;

// What a row reads, made once before the first row: the window takes no
// input during a run, so every row sees the same target and directory.
struct RowPlan {
    std::string path;
    std::string outputPath;
    // The last earlier row whose output name is this row's source file name,
    // or -1: its file is read only once that row has committed or failed.
    int readsOutputOf = -1;
};

// What a worker leaves for the row's turn to finish.
struct RowOutcome {
    bool done = false;
    std::string result;
    std::string reason;  // empty for 成功
    std::unique_ptr<platform::AtomicOutputFile> file;  // written, not yet committed
};

std::string CannotWriteReason(const std::string& directory) {
    return kReasonCannotWrite + directory;
}

bool IsMemoryError(const imaging::Image& image) {
    return image.LastError().find("内存不足") != std::string::npos;
}

// A source that could not be decoded: missing, unreadable, or read and
// refused (detection says how).
std::string ReadFailureReason(const std::string& path, const imaging::ImageObject& image) {
    if (!platform::PathExists(path)) return kReasonMissing;
    if (!platform::IsRegularFile(path)) return kReasonUnreadable;
    switch (image.LastRefusal()) {
        case imaging::ReadRefusal::kCannotOpen: return kReasonUnreadable;
        case imaging::ReadRefusal::kTooLarge: return kReasonTooLarge;
        case imaging::ReadRefusal::kNoMemory: return kReasonNoMemory;
        default: return kReasonDamaged;
    }
}

// The row's output name: base and extension, or, when an earlier row of the
// run writes that name already, the first of "base (2).ext", "base (3).ext"...
// that none does. Fixed before any row starts, so that every number of
// workers gives the same names; a file that stood there before is replaced.
std::string FreeOutputName(const std::string& base, const std::string& extension,
                           const std::unordered_map<std::string, int>& taken) {
    std::string name = base + extension;
    for (unsigned number = 2; taken.count(platform::FileNameKey(name)) != 0; ++number) {
        name = base + " (" + std::to_string(number) + ")" + extension;
    }
    return name;
}

class Run {
public:
    Run(FileList& list, ConversionWindow& window, int rowCount, unsigned workers)
        : window_(window), rowCount_(rowCount), workers_(workers), blocks_(kBitmapBudget) {
        const TargetFormat& target = TargetForSelection(window.FormatSelection());
        formatCode_ = target.formatCode;
        const std::string directory = window.OutputDirectory();
        directory_ = directory;
        // What a killed run left in the folder goes before this one writes.
        platform::RemoveStaleTemporaryFiles(directory);
        plans_.resize(size_t(rowCount));
        outcomes_.resize(size_t(rowCount));
        diskBound_.assign(size_t(rowCount), kUnknownBound);
        passedQuantizer_.assign(size_t(rowCount), false);
        std::unordered_map<std::string, int> lastWriterOf;    // output name key -> row
        std::unordered_map<std::string, int> lastWriterOfFile;  // output file identity -> row
        for (int row = 0; row < rowCount; ++row) {
            RowPlan& plan = plans_[size_t(row)];
            plan.path = list.GetCell(row, 0);
            const std::string outputName = FreeOutputName(BaseName(list.GetCell(row, 1)), target.extension, lastWriterOf);
            plan.outputPath = directory + platform::kPathSeparator + outputName;
            // By name, as a directory spelt two ways is still one directory,
            // and by the file itself, as a link of another name may lead to an
            // earlier row's output; a row that waits needlessly costs only time.
            const auto writer = lastWriterOf.find(platform::FileNameKey(platform::FileNameOfPath(plan.path)));
            if (writer != lastWriterOf.end()) plan.readsOutputOf = writer->second;
            const auto fileWriter = lastWriterOfFile.find(platform::FileIdentity(plan.path));
            if (fileWriter != lastWriterOfFile.end()) plan.readsOutputOf = std::max(plan.readsOutputOf, fileWriter->second);
            lastWriterOf[platform::FileNameKey(outputName)] = row;
            lastWriterOfFile[platform::FileIdentity(plan.outputPath)] = row;
        }
    }

    // One row after another on the calling thread.
    void ConvertInOrder(FileList& list) {
        imaging::WorkerBuffers buffers;
        imaging::WorkerBuffersScope lent(buffers);
        for (int row = 0; row < rowCount_; ++row) {
            if (window_.StopRequested()) return;
            {
                imaging::BitmapBlocksScope scope(blocks_, uint64_t(row));
                imaging::TransformCacheScope colours(colours_);
                ConvertRow(row);
            }
            Finish(list, row);
        }
    }

    // `workers` threads convert rows ahead; the calling thread commits the
    // outputs, sets the results and tells the window, in row order.
    void ConvertOnWorkers(FileList& list) {
        imaging::CoreShare cores(workers_);
        liveWorkers_ = workers_;
        // Joined before the run's state goes, and stopped first if the
        // calling thread leaves early.
        struct Stop {
            Run& run;
            ~Stop() { run.StopWorkers(); }
        };
        imaging::WorkerThreads threads(workers_, [&] { Work(cores); });
        Stop stop{*this};
        if (threads.started() == 0) {
            ConvertInOrder(list);
            return;
        }
        {
            // The system may have refused some of them.
            std::lock_guard<std::mutex> lock(mutex_);
            liveWorkers_ -= workers_ - unsigned(threads.started());
        }
        bool stopping = false;
        for (int row = 0; row < rowCount_; ++row) {
            if (!stopping && window_.StopRequested()) {
                // No row starts any more; those already taken are finished in
                // turn, since a later one may wait for an earlier one's file.
                stopping = true;
                std::lock_guard<std::mutex> lock(mutex_);
                rowCount_ = nextRow_;
                changed_.notify_all();
                if (row >= rowCount_) break;
            }
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return outcomes_[size_t(row)].done; });
            }
            Finish(list, row);
        }
    }

    void Release() {
        quantizer_.Free();
        palette_.clear();
        palette_.shrink_to_fit();
    }

private:
    // Commits the row's file, sets its result and tells the window; only then
    // may later rows read what it wrote.
    void Finish(FileList& list, int row) {
        RowOutcome& outcome = outcomes_[size_t(row)];
        std::string result;
        std::string reason;
        std::unique_ptr<platform::AtomicOutputFile> file;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            result = std::move(outcome.result);
            reason = std::move(outcome.reason);
            file = std::move(outcome.file);
        }
        // A failed commit leaves nothing of its own and never touches what
        // stood at the output path, so nothing is deleted here.
        if (file && !file->Commit()) {
            result = kResultFailure;
            reason = CannotWriteReason(directory_);
        }
        file.reset();
        list.SetRowReport(row, result == kResultSuccess ? plans_[size_t(row)].outputPath : std::string(), reason);
        list.SetCell(row, 2, result);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = row + 1;
            diskBound_[size_t(row)] = 0;
        }
        changed_.notify_all();
        blocks_.SetFirstInLine(uint64_t(row) + 1);
        window_.RowFinished(row);
    }

    void Work(imaging::CoreShare& cores) {
        // The worker's own for all its rows; they go when it has no row left.
        imaging::WorkerBuffers buffers;
        imaging::WorkerBuffersScope lent(buffers);
        for (;;) {
            int row;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                const int ahead = kRowsAheadPerWorker * int(workers_);
                changed_.wait(lock, [&] { return stopped_ || nextRow_ >= rowCount_ || nextRow_ < finished_ + ahead; });
                if (stopped_ || nextRow_ >= rowCount_) break;
                row = nextRow_++;
                const int writer = plans_[size_t(row)].readsOutputOf;
                changed_.wait(lock, [&] { return stopped_ || finished_ > writer; });
            }
            if (Stopped()) {
                // A later row may wait for this one's turn at the quantiser.
                PassQuantizer(row);
                break;
            }
            {
                imaging::BitmapBlocksScope scope(blocks_, uint64_t(row));
                imaging::TransformCacheScope colours(colours_);
                ConvertRow(row);
            }
            changed_.notify_all();
        }
        // A worker with no row left gives its core to the rows still running.
        std::lock_guard<std::mutex> lock(mutex_);
        --liveWorkers_;
        cores.KeepOnly(std::max(1u, liveWorkers_));
    }

    void SetDiskBound(int row, uint64_t bound) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            diskBound_[size_t(row)] = bound;
        }
        changed_.notify_all();
    }

    // A row written ahead of its turn takes room on the disk that one row
    // after another would not (its file waits beside the old one it will
    // replace). It is written only when every earlier row has said how much
    // it may write and the free space holds all of that and its own, so the
    // row next in turn never finds the disk full where it alone would not;
    // otherwise it waits for its turn, which always comes.
    void WaitForRoom(int row) {
        if (workers_ <= 1) return;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (stopped_ || finished_ >= row) return;
            uint64_t needed = 0;
            bool known = true;
            for (int other = finished_; other < rowCount_ && known; ++other) {
                const uint64_t bound = diskBound_[size_t(other)];
                if (bound == kUnknownBound) {
                    known = other > row;  // later rows not yet decoded write nothing yet
                    if (other > row) continue;
                } else {
                    needed += bound;
                }
            }
            if (known) {
                lock.unlock();
                const uint64_t free = platform::FreeSpaceAt(directory_);
                lock.lock();
                if (free == UINT64_MAX || needed <= free) return;
            }
            // Woken by a bound set or a row finished; the free space itself
            // is asked again at least every 100 ms.
            changed_.wait_for(lock, std::chrono::milliseconds(100));
        }
    }

    bool Stopped() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopped_;
    }

    void StopWorkers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        // Rows no longer finish in turn, so whatever waits for memory goes on.
        blocks_.SetFirstInLine(UINT64_MAX);
    }

    void ConvertRow(int row) {
        auto file = std::make_unique<platform::AtomicOutputFile>();
        std::string result;
        std::string reason;
        try {
            result = ConvertRow(row, *file, reason);
        } catch (const std::bad_alloc&) {
            // The image operations report their own memory failures; this
            // is for the run's own texts, so that the next rows still go on.
            result = kResultFailure;
            reason = kReasonNoMemory;
        }
        PassQuantizer(row);
        std::lock_guard<std::mutex> lock(mutex_);
        // A row that wrote nothing holds no room on the disk.
        if (result != kResultSuccess) diskBound_[size_t(row)] = 0;
        RowOutcome& outcome = outcomes_[size_t(row)];
        outcome.result = std::move(result);
        outcome.reason = std::move(reason);
        if (outcome.result == kResultSuccess) outcome.file = std::move(file);
        outcome.done = true;
    }

    // The first failing step names the row's result and its reason. The image
    // goes when the row is written: only the rows in flight hold one.
    std::string ConvertRow(int row, platform::AtomicOutputFile& file, std::string& reason) {
        const RowPlan& plan = plans_[size_t(row)];
        imaging::ImageObject image;
        if (!image.DecodeFromFile(plan.path, imaging::IMAGE_FORMAT_UNKNOWN)) {
            reason = ReadFailureReason(plan.path, image);
            return kResultUnknownFormat;
        }
        if (!image.IsValid()) {
            reason = kReasonNoBitmap;
            return kResultNoBitmap;
        }
        // No writer makes more than twice the picture's bytes (GIF's codes
        // of up to 12 bits for 8-bit indices, the PNG and JPEG worst cases).
        const imaging::Image& decoded = *image.image();
        SetDiskBound(row, 2 * (uint64_t(decoded.DibSize()) + uint64_t(decoded.Width()) * decoded.Height()) + (64 << 10));

        if (formatCode_ == imaging::IMAGE_FORMAT_GIF && image.GetBpp() > 8) {
            std::vector<imaging::RgbQuad> palette;
            // Only memory that cannot be had stops the reduction.
            if (!QuantizeInTurn(row, image, palette) || !image.DecreaseBpp(8, false, &palette, 256)) {
                reason = kReasonTooManyColours;
                return kResultGifDepth;
            }
        } else {
            PassQuantizer(row);
        }
        WaitForRoom(row);
        // A row written ahead of its turn keeps no descriptor open while it
        // waits, so that any number of workers fits the open-file limit.
        if (imaging::WriteUncommitted(*image.image(), plan.outputPath, formatCode_, file) && file.Close()) {
            return kResultSuccess;
        }
        reason = IsMemoryError(*image.image()) ? std::string(kReasonNoMemory) : CannotWriteReason(directory_);
        return kResultFailure;
    }

    // The quantiser's colour tree carries over from row to row, so the rows
    // reach it in their order; the nearest-colour pass and the writing after
    // it need not wait.
    bool QuantizeInTurn(int row, imaging::ImageObject& image, std::vector<imaging::RgbQuad>& palette) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return stopped_ || quantizerTurn_ == row; });
            // Stopped: the rows before may never reach the quantiser, and no
            // result of this row is set any more.
            if (quantizerTurn_ != row) return false;
        }
        quantizer_.Create(256, 7);
        // Only a 24-bit DIB comes here, so ProcessImage refuses only when a
        // tree node could not be allocated: the palette would then miss part
        // of the image, and the row reads as a failed reduction.
        bool reduced = quantizer_.ProcessImage(image.GetDIB());
        if (reduced) {
            try {
                palette_.assign(256, imaging::RgbQuad{});
                quantizer_.SetColorTable(palette_);
                palette = palette_;
            } catch (const std::bad_alloc&) {
                reduced = false;
            }
        }
        PassQuantizer(row);
        return reduced;
    }

    // Marks the row as done with the quantiser (once or more) and hands the
    // turn to the next row that still needs it.
    void PassQuantizer(int row) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            passedQuantizer_[size_t(row)] = true;
            while (quantizerTurn_ < rowCount_ && passedQuantizer_[size_t(quantizerTurn_)]) ++quantizerTurn_;
        }
        changed_.notify_all();
    }

    ConversionWindow& window_;
    std::string directory_;
    // The rows the run converts: all of them, or those started before a stop.
    int rowCount_;
    const unsigned workers_;
    int32_t formatCode_ = imaging::IMAGE_FORMAT_JPG;
    std::vector<RowPlan> plans_;
    imaging::BitmapBlocks blocks_;
    imaging::TransformCache colours_;  // one colour transform a profile for the run
    imaging::CQuantizer quantizer_;
    std::vector<imaging::RgbQuad> palette_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RowOutcome> outcomes_;
    std::vector<bool> passedQuantizer_;
    // The most each unfinished row's file may take on the disk; unknown
    // until its picture is decoded, 0 for a row that writes nothing.
    static constexpr uint64_t kUnknownBound = UINT64_MAX;
    std::vector<uint64_t> diskBound_;
    int quantizerTurn_ = 0;
    int nextRow_ = 0;
    int finished_ = 0;
    unsigned liveWorkers_ = 0;
    bool stopped_ = false;
};
}  // namespace

const TargetFormat& TargetForSelection(int selection) {
    // The box always has one of its five entries selected.
    if (selection < 0 || selection >= kTargetCount) selection = 0;
    return kTargets[selection];
}

const TargetFormat* TargetForEntry(const std::string& entry) {
    const std::string lowered = platform::LowerAscii(entry);
    for (const TargetFormat& target : kTargets) {
        if (platform::LowerAscii(target.boxEntry) == lowered) return &target;
    }
    return nullptr;
}

std::string BaseName(const std::string& name) {
    const long dot = platform::FindForward(name, ".");
    // A name without an extension is all base name: an empty one would make
    // a hidden file that the next such name replaces.
    if (dot == -1) return name;
    return platform::LeftBytes(name, dot - 1);
}

void StartConversion(FileList& list, ConversionWindow& window) {
    StartConversion(list, window, 0);
}

void StartConversion(FileList& list, ConversionWindow& window, unsigned workers) {
    const int rowCount = list.RowCount();
    if (rowCount < 1) {
        window.ShowMessage(kMessageEmptyList);
        return;
    }
    // Every thread that works for the run (row workers and their helpers)
    // allocates in an arena of its own, which only prompt return empties.
    platform::ReturnFreedMemoryPromptly();
    if (workers == 0) workers = imaging::CoreCount();
    workers = std::min({workers, unsigned(rowCount), platform::RowsWithinOpenFileLimit()});
    // What the run released goes back to the system, not only to the
    // allocator, also when a window callback throws out of the run.
    struct ReturnMemory {
        ~ReturnMemory() { platform::ReturnFreeMemory(); }
    } returnMemory;
    Run run(list, window, rowCount, workers);
    if (workers <= 1) {
        run.ConvertInOrder(list);
    } else {
        run.ConvertOnWorkers(list);
    }
    run.Release();
}

}  // namespace conversion

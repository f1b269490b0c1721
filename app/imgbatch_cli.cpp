// imgbatch-cli: the batch run without a window, for scripts, end-to-end tests
// and benchmarks.
//   imgbatch-cli --target JPG|GIF|PNG|BMP|ICO [--out DIR] [--folder DIR]... [--jobs N] FILE...
//   imgbatch-cli --help | --version
// Prints one line per row, in list order, as soon as that row and every row
// before it are done: the result text, a tab, the path. --jobs N converts up
// to N rows at once (default: one per core the process may use; 1 converts
// one row after another). On a terminal, standard error shows how far the run is.
#include <cstdio>
#include <string>
#include <vector>

#include "conversion/batch.h"
#include "conversion/file_list.h"
#include "platform/console.h"
#include "platform/filesystem.h"
#include "platform/text.h"
#include "ui/add_files.h"

namespace {

constexpr char kUsage[] =
    "usage: imgbatch-cli --target JPG|GIF|PNG|BMP|ICO [--out DIR] [--folder DIR]... [--jobs N] FILE...\n"
    "       imgbatch-cli --help | --version\n";

// One line on standard error, rewritten in place: rows done of all, and the
// name of the file being converted. Kept under 80 bytes so that it never
// wraps on a common terminal (no character is wider than its bytes).
class ProgressLine {
public:
    explicit ProgressLine(bool enabled) : enabled_(enabled) {}

    void Show(int done, int total, const std::string& name) {
        if (!enabled_) return;
        Clear();
        std::string text = "[" + std::to_string(done) + "/" + std::to_string(total) + "] ";
        const platform::CodePage codePage = platform::SystemCodePage();
        for (size_t at = 0; at < name.size();) {
            const size_t length = platform::CharacterLength(name, at, codePage);
            if (text.size() + length > kWidth) break;
            text.append(name, at, length);
            at += length;
        }
        std::fprintf(stderr, "%s", text.c_str());
        std::fflush(stderr);
        shown_ = text.size();
    }

    void Clear() {
        if (!enabled_ || shown_ == 0) return;
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown_), "");
        std::fflush(stderr);
        shown_ = 0;
    }

private:
    static constexpr size_t kWidth = 79;
    bool enabled_;
    size_t shown_ = 0;
};

class HeadlessWindow : public conversion::ConversionWindow {
public:
    HeadlessWindow(int selection, std::string outputDirectory, const conversion::FileList& list,
                   ProgressLine& progress)
        : selection_(selection), outputDirectory_(std::move(outputDirectory)), list_(list), progress_(progress) {}
    int FormatSelection() override { return selection_; }
    // Without --out, the program's output folder, asked when a row is written.
    std::string OutputDirectory() override {
        return outputDirectory_.empty() ? platform::OutputDirectory() : outputDirectory_;
    }
    void ShowMessage(const std::string& text) override {
        std::fprintf(stderr, "%s\n", text.c_str());
        shownMessage = true;
    }
    // Each line goes out at once, so that a pipe sees the rows as they finish.
    void RowFinished(int row) override {
        progress_.Clear();
        std::printf("%s\t%s\n", list_.GetCell(row, 2).c_str(), list_.GetCell(row, 0).c_str());
        std::fflush(stdout);
        const int total = list_.RowCount();
        if (row + 1 < total) progress_.Show(row + 1, total, list_.GetCell(row + 1, 1));
    }
    bool shownMessage = false;

private:
    int selection_;
    std::string outputDirectory_;
    const conversion::FileList& list_;
    ProgressLine& progress_;
};

// A count of 1 to 1024 in decimal digits.
bool ParseJobs(const std::string& text, unsigned& jobs) {
    if (text.empty() || text.size() > 4) return false;
    unsigned value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9') return false;
        value = value * 10 + unsigned(digit - '0');
    }
    if (value < 1 || value > 1024) return false;
    jobs = value;
    return true;
}

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    platform::UseUtf8StandardStreams();
    const std::vector<std::string> arguments = platform::CommandLineArguments(argc, argv);
    const int argumentCount = static_cast<int>(arguments.size());
    int selection = -1;
    unsigned jobs = 0;  // one row worker per core the process may use
    std::string outputDirectory;
    conversion::FileList list;
    bool optionsEnded = false;
    for (int i = 1; i < argumentCount; ++i) {
        const std::string& argument = arguments[i];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!optionsEnded && argument == "--version") {
            std::printf("imgbatch-cli %s\n", IMGBATCH_VERSION);
            return 0;
        } else if (!optionsEnded && argument == "--jobs") {
            if (i + 1 >= argumentCount || !ParseJobs(arguments[++i], jobs)) return Usage();
        } else if (!optionsEnded && (argument == "--target" || argument == "--out" || argument == "--folder")) {
            if (i + 1 >= argumentCount) return Usage();
            const std::string value = platform::NativePath(arguments[++i]);
            if (argument == "--target") {
                const conversion::TargetFormat* target = conversion::TargetForEntry(value);
                if (!target) return Usage();
                for (int index = 0; index < conversion::kTargetCount; ++index) {
                    if (&conversion::TargetForSelection(index) == target) selection = index;
                }
            } else if (argument == "--out") {
                outputDirectory = value;
                while (outputDirectory.size() > 1 && outputDirectory.back() == platform::kPathSeparator) {
                    outputDirectory.pop_back();
                }
            } else {
                ui::AddFolderEntries(list, value);
            }
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-' && argument[1] == '-') {
            return Usage();
        } else {
            const std::string path = platform::NativePath(argument);
            list.AppendRow(path, ui::NameFromPath(path));
        }
    }
    if (selection < 0) return Usage();

    ProgressLine progress(platform::StandardErrorIsTerminal());
    HeadlessWindow window(selection, outputDirectory, list, progress);
    if (list.RowCount() > 0) progress.Show(0, list.RowCount(), list.GetCell(0, 1));
    conversion::StartConversion(list, window, jobs);
    progress.Clear();
    return window.shownMessage ? 1 : 0;
}

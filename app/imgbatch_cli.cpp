// imgbatch-cli: the batch run without a window, for scripts, end-to-end tests
// and benchmarks.
//   imgbatch-cli --target JPG|GIF|PNG|BMP|ICO [--out DIR] [--folder DIR]... [--jobs N] FILE...
//   imgbatch-cli --help | --version
// Prints one line per row, in list order, as soon as that row and every row
// before it are done: the result text, a tab, the path. --jobs N converts up
// to N rows at once (default: one per core the process may use; 1 converts
// one row after another). On a terminal, standard error shows how far the run is.
// Started with nothing to do on a console of its own (a double-click in
// Explorer), it shows the usage and waits for a key before the console closes.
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
    "       imgbatch-cli --help | --version\n"
    "Converts each FILE, and the pictures directly in each --folder DIR, to the\n"
    "target format, into DIR of --out or else where the window writes its files;\n"
    "--jobs N converts up to N files at once. Prints one line per file: the\n"
    "result, a tab, the path.\n"
    "\n"
    "用法：imgbatch-cli --target JPG|GIF|PNG|BMP|ICO [--out 目录] [--folder 目录]... [--jobs N] 文件...\n"
    "      imgbatch-cli --help | --version\n"
    "把每个文件以及每个 --folder 目录中直接含有的图片转换为目标格式，\n"
    "写入 --out 指定的目录，未指定时写到窗口程序写入的位置；\n"
    "--jobs N 同时转换至多 N 个文件。每个文件输出一行：处理结果、制表符、路径。\n";

// Shown below the usage when the program was started by a double-click (it
// is alone on the console the system made for it, which closes with it).
constexpr char kKeyPrompt[] =
    "\n"
    "这是命令行程序，请在命令提示符（cmd.exe）中运行。\n"
    "This is a command-line program: run it from a command prompt (cmd.exe).\n"
    "\n"
    "按任意键退出 / Press any key to exit\n";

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
        // Only a terminal sees this line, and a name's control bytes would
        // steer it.
        const std::string shown = platform::EscapeControlBytes(name);
        for (size_t at = 0; at < shown.size();) {
            const size_t length = platform::CharacterLength(shown, at, codePage);
            if (text.size() + length > kWidth) break;
            text.append(shown, at, length);
            at += length;
        }
        platform::WriteStandardError(text);
        shown_ = text.size();
    }

    void Clear() {
        if (!enabled_ || shown_ == 0) return;
        std::string blank(shown_ + 2, ' ');
        blank.front() = blank.back() = '\r';
        platform::WriteStandardError(blank);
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
        platform::WriteStandardError(text + "\n");
        shownMessage = true;
    }
    // Each line goes out at once, so that a pipe sees the rows as they finish.
    void RowFinished(int row) override {
        progress_.Clear();
        const std::string path = list_.GetCell(row, 0);
        platform::WriteStandardOutput(list_.GetCell(row, 2) + "\t" +
                                      (outputIsTerminal_ ? platform::EscapeControlBytes(path) : path) + "\n");
        const int total = list_.RowCount();
        if (row + 1 < total) progress_.Show(row + 1, total, list_.GetCell(row + 1, 1));
    }
    bool shownMessage = false;

private:
    int selection_;
    std::string outputDirectory_;
    const conversion::FileList& list_;
    ProgressLine& progress_;
    // A pipe or a file gets the path's bytes as they are.
    const bool outputIsTerminal_ = platform::StandardOutputIsTerminal();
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
    platform::WriteStandardError(kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    platform::UseUtf8StandardStreams();
    const std::vector<std::string> arguments = platform::CommandLineArguments(argc, argv);
    const int argumentCount = static_cast<int>(arguments.size());
    // Started by a double-click, with nothing to do: the console would close
    // with the usage the moment it is shown. (Asked before anything is
    // written; from a console window the usage is printed as always.)
    if (argumentCount <= 1 && platform::AloneOnConsole()) {
        platform::WriteStandardError(std::string(kUsage) + kKeyPrompt);
        platform::WaitForKeyPress();
        return 2;
    }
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
            platform::WriteStandardOutput(kUsage);
            return 0;
        } else if (!optionsEnded && argument == "--version") {
            platform::WriteStandardOutput(std::string("imgbatch-cli ") + IMGBATCH_VERSION + "\n");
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

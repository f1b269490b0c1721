// imgbatch-cli: the batch run without a window, for scripts, end-to-end tests
// and benchmarks.
//   imgbatch-cli --target JPG|GIF|PNG|BMP|ICO [--out DIR] [--folder DIR]... [--jobs N] FILE...
//   imgbatch-cli --help | --version
// (GNU forms too: --target=PNG, --out=DIR, --folder=DIR, --jobs=N.)
// Prints one line per row, in list order, as soon as that row and every row
// before it are done: the result text, a tab, the path. --jobs N converts up
// to N rows at once (default: one per core the process may use; 1 converts
// one row after another). On a terminal, standard error shows how far the run is.
// Standard error also says why each row that did not succeed failed
// ("imgbatch-cli: PATH: REASON") and names an output that had to be renamed
// ("imgbatch-cli: PATH: -> NAME"); standard output and the exit code stay as
// scripts read them: 0 after a run, 1 for an empty list, 2 for bad arguments
// or an --out that is no folder (nothing converted then).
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
    "result, a tab, the path. Standard error gives the reason for each file that\n"
    "did not succeed. --out DIR must be an existing folder.\n"
    "\n"
    "用法：imgbatch-cli --target JPG|GIF|PNG|BMP|ICO [--out 目录] [--folder 目录]... [--jobs N] 文件...\n"
    "      imgbatch-cli --help | --version\n"
    "把每个文件以及每个 --folder 目录中直接含有的图片转换为目标格式，\n"
    "写入 --out 指定的目录，未指定时写到窗口程序写入的位置；\n"
    "--jobs N 同时转换至多 N 个文件。每个文件输出一行：处理结果、制表符、路径；\n"
    "未成功的文件在标准错误上说明原因。--out 目录必须已经存在。\n";

// The usage's first line, shown under the one line that names a bad argument.
constexpr char kShortUsage[] =
    "usage: imgbatch-cli --target JPG|GIF|PNG|BMP|ICO [--out DIR] [--folder DIR]... [--jobs N] FILE... (--help: more)\n";
constexpr char kTargets[] = "JPG, GIF, PNG, BMP or ICO";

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

// What standard error says of a finished row: why it did not succeed, or the
// name its output got when the plain one was another row's.
std::string RowReport(const conversion::FileList& list, int row, const conversion::TargetFormat& target) {
    const std::string prefix = "imgbatch-cli: " + list.GetCell(row, 0) + ": ";
    if (list.GetCell(row, 2) != conversion::kResultSuccess) {
        const std::string reason = list.ReasonOf(row);
        return prefix + (reason.empty() ? list.GetCell(row, 2) : reason) + "\n";
    }
    const std::string written = platform::FileNameOfPath(list.OutputPathOf(row));
    const std::string plain = conversion::BaseName(list.GetCell(row, 1)) + target.extension;
    if (written.empty() || written == plain) return {};
    return prefix + "-> " + written + "\n";
}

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
        const std::string report = RowReport(list_, row, conversion::TargetForSelection(selection_));
        if (!report.empty()) {
            // The report ends in its newline, which a terminal must still get as one.
            const std::string line = report.substr(0, report.size() - 1);
            platform::WriteStandardError((errorIsTerminal_ ? platform::EscapeControlBytes(line) : line) + "\n");
        }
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
    const bool errorIsTerminal_ = platform::StandardErrorIsTerminal();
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

// What the command line asks for. `error` names the first bad argument and
// why; `help` and `version` end the parse.
struct Options {
    int selection = -1;
    unsigned jobs = 0;  // one row worker per core the process may use
    std::string outputDirectory;
    bool help = false;
    bool version = false;
    std::string error;
};

// Reads the arguments after the program's name; files and --folder entries
// become rows of `list` in their order.
Options ParseArguments(const std::vector<std::string>& arguments, conversion::FileList& list) {
    Options options;
    bool optionsEnded = false;
    const size_t count = arguments.size();
    for (size_t i = 1; i < count && options.error.empty(); ++i) {
        const std::string& argument = arguments[i];
        const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
        if (!isOption) {
            const std::string path = platform::NativePath(argument);
            list.AppendRow(path, ui::NameFromPath(path));
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // "--name=value" (GNU) or "--name value".
        const size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const bool joined = equals != std::string::npos;
        const bool takesValue = name == "--target" || name == "--out" || name == "--folder" || name == "--jobs";
        if (!takesValue) {
            if (!joined && name == "--help") {
                options.help = true;
                return options;
            }
            if (!joined && name == "--version") {
                options.version = true;
                return options;
            }
            options.error = (name == "--help" || name == "--version") ? name + " takes no value"
                                                                      : "unknown option " + argument;
            break;
        }
        std::string value;
        if (joined) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < count) {
            value = arguments[++i];
        }
        // An empty value is none: "--out=" names no folder.
        const bool hasValue = !value.empty();
        if (name == "--target") {
            const conversion::TargetFormat* target = hasValue ? conversion::TargetForEntry(value) : nullptr;
            if (!hasValue) {
                options.error = std::string("--target wants ") + kTargets;
            } else if (!target) {
                options.error = "unknown target " + value + ": " + kTargets;
            } else {
                for (int index = 0; index < conversion::kTargetCount; ++index) {
                    if (&conversion::TargetForSelection(index) == target) options.selection = index;
                }
            }
        } else if (name == "--jobs") {
            if (!hasValue || !ParseJobs(value, options.jobs)) {
                options.error = "--jobs wants 1 to 1024" + (hasValue ? ", not " + value : std::string());
            }
        } else if (!hasValue) {
            options.error = name + " wants a folder";
        } else if (name == "--out") {
            options.outputDirectory = platform::NativePath(value);
            std::string& directory = options.outputDirectory;
            while (directory.size() > 1 && directory.back() == platform::kPathSeparator) directory.pop_back();
        } else {
            ui::AddFolderEntries(list, platform::NativePath(value));
        }
    }
    if (options.error.empty() && options.selection < 0) {
        options.error = std::string("no --target: ") + kTargets;
    }
    return options;
}

// One line on standard error, then (for a bad argument) the usage's first
// line; the exit code of both is 2.
int Refuse(const std::string& why, bool withUsage) {
    platform::WriteStandardError("imgbatch-cli: " + why + "\n" + (withUsage ? kShortUsage : ""));
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    platform::UseUtf8StandardStreams();
    const std::vector<std::string> arguments = platform::CommandLineArguments(argc, argv);
    // Started by a double-click, with nothing to do: the console would close
    // with the usage the moment it is shown. (Asked before anything is
    // written; from a console window the usage is printed as always.)
    if (arguments.size() <= 1 && platform::AloneOnConsole()) {
        platform::WriteStandardError(std::string(kUsage) + kKeyPrompt);
        platform::WaitForKeyPress();
        return 2;
    }
    conversion::FileList list;
    const Options options = ParseArguments(arguments, list);
    if (options.help) {
        platform::WriteStandardOutput(kUsage);
        return 0;
    }
    if (options.version) {
        platform::WriteStandardOutput(std::string("imgbatch-cli ") + IMGBATCH_VERSION + "\n");
        return 0;
    }
    if (!options.error.empty()) return Refuse(options.error, true);
    // A mistyped --out converts nothing: every row would fail, and making
    // the folder could scatter files where the user did not mean them.
    if (!options.outputDirectory.empty() && !platform::IsFolder(options.outputDirectory)) {
        return Refuse("--out " + options.outputDirectory +
                          (platform::PathExists(options.outputDirectory) ? ": not a folder" : ": no such folder"),
                      false);
    }

    ProgressLine progress(platform::StandardErrorIsTerminal());
    HeadlessWindow window(options.selection, options.outputDirectory, list, progress);
    if (list.RowCount() > 0) progress.Show(0, list.RowCount(), list.GetCell(0, 1));
    conversion::StartConversion(list, window, options.jobs);
    progress.Clear();
    return window.shownMessage ? 1 : 0;
}

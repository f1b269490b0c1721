// imgbatch-cli: the batch run without a window, for scripts, end-to-end tests
// and benchmarks.
//   imgbatch-cli --target JPG|GIF|PNG|BMP|ICO [--out DIR] [--folder DIR]... FILE...
// Prints one line per row after the run: the result text, a tab, the path.
#include <cstdio>
#include <string>

#include "conversion/batch.h"
#include "conversion/file_list.h"
#include "platform/filesystem.h"
#include "ui/add_files.h"

namespace {

class HeadlessWindow : public conversion::ConversionWindow {
public:
    HeadlessWindow(int selection, std::string outputDirectory)
        : selection_(selection), outputDirectory_(std::move(outputDirectory)) {}
    int FormatSelection() override { return selection_; }
    std::string OutputDirectory() override { return outputDirectory_; }
    void ShowMessage(const std::string& text) override {
        std::fprintf(stderr, "%s\n", text.c_str());
        shownMessage = true;
    }
    bool shownMessage = false;

private:
    int selection_;
    std::string outputDirectory_;
};

int Usage() {
    std::fprintf(stderr, "usage: imgbatch-cli --target JPG|GIF|PNG|BMP|ICO [--out DIR] [--folder DIR]... FILE...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int selection = -1;
    std::string outputDirectory = platform::RunDirectory();
    conversion::FileList list;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (argument == "--target" || argument == "--out" || argument == "--folder")) {
            if (i + 1 >= argc) return Usage();
            const std::string value = argv[++i];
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
            list.AppendRow(argument, ui::NameFromPath(argument));
        }
    }
    if (selection < 0) return Usage();

    HeadlessWindow window(selection, outputDirectory);
    conversion::StartConversion(list, window);
    if (window.shownMessage) return 1;
    for (int row = 0; row < list.RowCount(); ++row) {
        std::printf("%s\t%s\n", list.GetCell(row, 2).c_str(), list.GetCell(row, 0).c_str());
    }
    return 0;
}

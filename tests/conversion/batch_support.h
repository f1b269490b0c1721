// Shared by the batch-run tests: a window seam that records what the run
// tells it, and a small 24-bit BMP file to convert.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conversion/batch.h"
#include "conversion/file_list.h"
#include "imaging/byte_sink.h"
#include "imaging/codecs/bmp.h"
#include "imaging/image.h"
#include "support/test_support.h"

namespace batch_support {

using conversion::FileList;

class FakeWindow : public conversion::ConversionWindow {
public:
    FakeWindow(int selection, std::string directory) : selection(selection), directory(std::move(directory)) {}
    int FormatSelection() override { return selection; }
    std::string OutputDirectory() override { return directory; }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    // What the list held when each row was reported finished.
    void RowFinished(int row) override {
        finished.push_back(row);
        if (list) seen.push_back(Snapshot());
    }
    std::vector<std::string> Snapshot() const {
        std::vector<std::string> results;
        for (int i = 0; i < list->RowCount(); ++i) results.push_back(list->GetCell(i, 2));
        return results;
    }
    int selection;
    std::string directory;
    std::vector<std::string> messages;
    const FileList* list = nullptr;
    std::vector<int> finished;
    std::vector<std::vector<std::string>> seen;
};

// A width x height 24-bit BMP whose pixels are (shade, x, y) as blue, green, red.
inline std::vector<uint8_t> BmpBytes(uint32_t width, uint32_t height, uint8_t shade) {
    imaging::Image image;
    testing_support::MakeRgbImage(image, width, height, [&](uint32_t x, uint32_t y) {
        return imaging::RgbQuad{shade, uint8_t(x), uint8_t(y), 0};
    });
    imaging::MemorySink sink;
    imaging::bmp::Write(image, sink);
    return sink.bytes;
}

}  // namespace batch_support

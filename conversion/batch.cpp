#include "conversion/batch.h"

#include <new>
#include <vector>

#include "imaging/formats.h"
#include "imaging/image.h"
#include "imaging/image_object.h"
#include "imaging/quantizer.h"
#include "platform/filesystem.h"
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

// The run: one row at a time, the first failing step naming the row's result.
std::string ConvertRow(FileList& list, int row, ConversionWindow& window, imaging::ImageObject& image,
                       imaging::CQuantizer& quantizer, std::vector<imaging::RgbQuad>& palette) {
    const std::string path = list.GetCell(row, 0);
    if (!image.DecodeFromFile(path, imaging::IMAGE_FORMAT_UNKNOWN)) return kResultUnknownFormat;
    if (!image.IsValid()) return kResultNoBitmap;

    const int32_t formatCode = TargetForSelection(window.FormatSelection()).formatCode;
    if (formatCode == imaging::IMAGE_FORMAT_GIF && image.GetBpp() > 8) {
        quantizer.Create(256, 7);
        // Only a 24-bit DIB comes here, so ProcessImage refuses only when a
        // tree node could not be allocated: the palette would then miss part
        // of the image, and the row reads as a failed reduction.
        if (!quantizer.ProcessImage(image.GetDIB())) return kResultGifDepth;
        try {
            palette.assign(256, imaging::RgbQuad{});
        } catch (const std::bad_alloc&) {
            return kResultGifDepth;
        }
        quantizer.SetColorTable(palette);
        if (!image.DecreaseBpp(8, false, &palette, 256)) return kResultGifDepth;
    }

    const std::string baseName = BaseName(list.GetCell(row, 1));
    const std::string outputName = baseName + TargetForSelection(window.FormatSelection()).extension;
    const std::string outputPath = window.OutputDirectory() + platform::kPathSeparator + outputName;
    // A failed write leaves nothing of its own behind and never touches a file
    // that stood at the output path, so nothing is deleted here.
    return image.EecodeToFile(outputPath, formatCode) ? kResultSuccess : kResultFailure;
}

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
    if (dot == -1) return {};
    return platform::LeftBytes(name, dot - 1);
}

void StartConversion(FileList& list, ConversionWindow& window) {
    imaging::ImageObject image;
    imaging::CQuantizer quantizer;
    std::vector<imaging::RgbQuad> palette;

    const int rowCount = list.RowCount();
    if (rowCount < 1) {
        window.ShowMessage(kMessageEmptyList);
    } else {
        for (int row = 0; row < rowCount; ++row) {
            std::string result;
            try {
                result = ConvertRow(list, row, window, image, quantizer, palette);
            } catch (const std::bad_alloc&) {
                // The image operations report their own memory failures; this
                // is for the run's own texts, so that the next rows still go on.
                result = kResultFailure;
            }
            list.SetCell(row, 2, result);
            // No later row reads this row's image, so it goes now: only one image
            // is in memory at a time, instead of the last one beside the next.
            image.Free();
            window.RowFinished(row);
        }
    }
    image.Free();
    quantizer.Free();
}

}  // namespace conversion

// The batch run: every row of the work list decoded, converted to the chosen
// target and written into the output directory, with each row's outcome.
#pragma once

#include <cstdint>
#include <string>

#include "conversion/file_list.h"

namespace conversion {

// The result texts of a row.
inline constexpr char kResultUnknownFormat[] = "未知格式";
inline constexpr char kResultNoBitmap[] = "无法识别";
inline constexpr char kResultGifDepth[] = "GIF位深>8";
inline constexpr char kResultSuccess[] = "成功";
inline constexpr char kResultFailure[] = "失败";
inline constexpr char kMessageEmptyList[] = "请添加图片文件";

// Why a row does not read 成功, in words: the one table the window's row
// tooltips and the driver's standard error share.
inline constexpr char kReasonMissing[] = "文件不存在";
inline constexpr char kReasonUnreadable[] = "无法读取";
inline constexpr char kReasonDamaged[] = "文件已损坏或格式不支持";
inline constexpr char kReasonTooLarge[] = "图像过大";
inline constexpr char kReasonNoMemory[] = "内存不足";
inline constexpr char kReasonNoBitmap[] = "文件中没有图像";
inline constexpr char kReasonTooManyColours[] = "无法减少到 256 色";
// "无法写入 <folder>": the output folder follows.
inline constexpr char kReasonCannotWrite[] = "无法写入 ";

struct TargetFormat {
    const char* boxEntry;  // "JPG", ...
    int32_t formatCode;    // IMAGE_FORMAT_...
    const char* extension; // ".jpg", ...
};

inline constexpr int kTargetCount = 5;
// The format box's entries in order; the selection index picks one.
const TargetFormat& TargetForSelection(int selection);
// The target whose box entry is `entry` (ASCII case ignored), or null.
const TargetFormat* TargetForEntry(const std::string& entry);

// The name up to its first "."; the whole name when it has none, empty when
// it begins with one.
std::string BaseName(const std::string& name);

// What the run needs of the window.
class ConversionWindow : public MessageBoxService {
public:
    // The format box's selected position, 0 to 4.
    virtual int FormatSelection() = 0;
    // Where output files go: the program's directory, without a trailing separator.
    virtual std::string OutputDirectory() = 0;
    // Told as soon as a row's result text is set, before the next row starts;
    // a window that repaints only at the end may ignore it.
    virtual void RowFinished(int /*row*/) {}
    // Asked on the thread that called StartConversion, before each row is
    // finished: true ends the run once the rows already started are finished
    // (committed or failed whole, each with its result); the rows not reached
    // keep the result they had and no file of theirs is written.
    virtual bool StopRequested() { return false; }
};

// Converts every row, with up to one row worker per core the process may use.
void StartConversion(FileList& list, ConversionWindow& window);
// The same with `workers` rows in flight at once (0: one per core the process
// may use). Every result text, every output file and the order of results
// and RowFinished calls are those of one row after another, which is what a
// single worker does, on the calling thread alone.
void StartConversion(FileList& list, ConversionWindow& window, unsigned workers);

}  // namespace conversion

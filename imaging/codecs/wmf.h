// Windows metafile (placeable) rendered through libwmf.
#pragma once

#include "imaging/byte_sink.h"
#include "imaging/byte_source.h"
#include "imaging/image.h"

#include <string_view>

namespace imaging::wmf {

// Fills `image` from `source` or refuses (false, with the reason in the last-error text).
bool Read(ByteSource source, Image& image);

// The last-error text when libwmf cannot start for want of its fonts: the
// metafile is not at fault, the machine lacks the fonts libwmf loads first.
inline constexpr char kNoFontsText[] = "WMF: libwmf 找不到任何字体 (需要 fonts-urw-base35)，无法绘制；并非文件损坏";

// True when libwmf's error report says that it could load no font at all.
bool ReportSaysNoFonts(std::string_view errorReport);

}  // namespace imaging::wmf

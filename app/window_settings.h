// What both windows show: the title, the texts of the boxes, the toolbar's
// items, the link's settings and the colour that stands for "transparent" in
// the toolbar's bitmap strip. No toolkit here, so that the Qt window, the
// Win32 window and the artwork tool read one copy.
#pragma once

#include "ui/toolbar_commands.h"

namespace window {

inline constexpr char kWindowTitle[] = "Vorlin软件-图片格式批量转换 V1.0";

inline constexpr char kMessageCaption[] = "信息：";
inline constexpr char kStartupFailureCaption[] = "错误";
inline constexpr char kStartupFailureText[] = "运行时出错!\n\n错误信息：载入启动窗口失败\n";

// The toolbar's item positions that carry a command (ui/toolbar_commands.h).
using enum ui::ToolbarPosition;
// The five buttons' texts in button order; separators stand between them.
inline constexpr const char* kToolbarButtonTexts[] = {"打开文件", "打开目录", "删除", "删除全部", "开始"};

// The link's two settings. The host is under the reserved ".test" domain: it
// stands where the maker's own web page goes. The text must fit the label's
// 144 pixels at the link's 21-pixel height, which "WWW." plus a longer name
// does not in the usual sans-serif faces.
struct LinkSettings {
    const char* text;
    const char* address;
};
inline constexpr LinkSettings kLink = {"VORLIN.TEST", "http://vorlin.test/"};
inline constexpr int kLinkCharacterHeight = 21;
inline constexpr unsigned char kLinkRed = 255, kLinkGreen = 128, kLinkBlue = 0;

// The toolbar strip's stand-in for transparent pixels (magenta); the artwork
// tool refuses to write a strip whose drawing uses this colour itself.
inline constexpr unsigned char kToolbarMaskRed = 255, kToolbarMaskGreen = 0, kToolbarMaskBlue = 255;

}  // namespace window

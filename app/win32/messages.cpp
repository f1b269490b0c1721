#include "app/win32/messages.h"

#include "app/window_settings.h"
#include "app/win32/wide.h"

namespace win32 {

void ShowInformation(HWND owner, const std::string& text) {
    MessageBoxW(owner, Wide(text).c_str(), Wide(window::kMessageCaption).c_str(), kInformationBoxFlags);
}

void ShowStartupFailure() {
    // A message box's lines break at "\r\n".
    std::wstring text;
    for (wchar_t c : Wide(window::kStartupFailureText)) {
        if (c == L'\n') text += L'\r';
        text += c;
    }
    MessageBoxW(nullptr, text.c_str(), Wide(window::kStartupFailureCaption).c_str(), kStartupFailureBoxFlags);
}

}  // namespace win32

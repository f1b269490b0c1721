/*
 * Converts UTF-8 texts to UTF-16 for MessageBoxW, which returns only after the user closes the
 * box.
 */
#include "app/win32/messages.h"

#include "app/window_settings.h"
#include "platform/wide_text.h"

namespace win32 {

void ShowInformation(HWND owner, const std::string& text) {
    MessageBoxW(owner, platform::WideFromUtf8(text).c_str(), platform::WideFromUtf8(window::kMessageCaption).c_str(), kInformationBoxFlags);
}

void ShowStartupFailure() {
    // A message box's lines break at "\r\n".
    std::wstring text;
    for (wchar_t c : platform::WideFromUtf8(window::kStartupFailureText)) {
        // "a\nb" becomes "a\r\nb"; the source text must hold bare "\n", since "\r\n" would gain a
        // second "\r".
        if (c == L'\n') text += L'\r';
        text += c;
    }
    // Has no owner window, so it disables none while open.
    MessageBoxW(nullptr, text.c_str(), platform::WideFromUtf8(window::kStartupFailureCaption).c_str(), kStartupFailureBoxFlags);
}

}  // namespace win32

// UTF-8 inside the window's code, UTF-16 at its system calls.
#pragma once

#include <string>
#include <string_view>

#include "platform/wide_text.h"

namespace win32 {

inline std::wstring Wide(std::string_view text) {
    const std::u16string wide = platform::Utf16FromUtf8(text);
    return std::wstring(wide.begin(), wide.end());
}

inline std::string Narrow(std::wstring_view text) {
    return platform::Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace win32

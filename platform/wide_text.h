// UTF-8 inside the program, UTF-16 at the Windows system calls. Windows file
// names are sequences of 16-bit units that need not be valid UTF-16 (a lone
// surrogate is a legal name), so lone surrogates travel as their three-byte
// generalised UTF-8 form and come back unchanged: every name the system
// gives can be opened again.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::u16string Utf16FromUtf8(std::string_view text);
std::string Utf8FromUtf16(std::u16string_view text);

#ifdef _WIN32
// The same with the system's own wide strings: wchar_t is 16 bits there.
inline std::wstring WideFromUtf8(std::string_view text) {
    const std::u16string wide = Utf16FromUtf8(text);
    return std::wstring(wide.begin(), wide.end());
}

inline std::string Utf8FromWide(std::wstring_view text) {
    return Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}
#endif

}  // namespace platform

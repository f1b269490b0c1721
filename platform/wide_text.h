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

}  // namespace platform

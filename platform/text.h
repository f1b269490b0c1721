// Text rules on byte strings in a multibyte code page. Lengths and positions
// count bytes; positions are 1-based and -1 means "not found".
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class CodePage {
    // Simplified Chinese (GBK): a byte of 0x80 or above starts a two-byte character.
    Gbk936,
    // UTF-8: the lead byte gives the length; an invalid byte is a character of one byte.
    Utf8,
};

// The code page that file names and texts use on this system.
CodePage SystemCodePage();

// Byte length of the character that starts at `offset` (at least 1, at most
// the bytes left; 0 only when offset is at or past the end).
size_t CharacterLength(std::string_view text, size_t offset, CodePage codePage);

// Position of the first / last match of `pattern`, walking `text` one
// character at a time so that no match starts inside a character.
long FindForward(std::string_view text, std::string_view pattern, CodePage codePage = SystemCodePage());
long FindBackward(std::string_view text, std::string_view pattern, CodePage codePage = SystemCodePage());

// The leftmost / rightmost `count` bytes: empty for count <= 0, the whole
// text when count exceeds its length.
std::string LeftBytes(std::string_view text, long count);
std::string RightBytes(std::string_view text, long count);

// Lower-cases the ASCII capitals only; multibyte characters are skipped whole.
std::string LowerAscii(std::string_view text, CodePage codePage = SystemCodePage());

// The text as a terminal should show it: control bytes (0x00 to 0x1F, 0x7F)
// written as C escapes ("\033", "\n"), as ls shows names, so that a file
// name cannot move the cursor or recolour the screen. The backslash stays,
// since it separates a Windows path.
std::string EscapeControlBytes(std::string_view text);

}  // namespace platform

/*
 * Steps through byte strings one character at a time, by the rules of GBK or UTF-8, so that
 * searching and lower-casing never start in the middle of a character. CharacterLength decides
 * each step; WalkMatches and LowerAscii advance by what it returns, and the two finders differ
 * only in when they stop the walk. LeftBytes, RightBytes and EscapeControlBytes work on single
 * bytes and know no code page.
 */
#include "platform/text.h"

namespace platform {

CodePage SystemCodePage() {
    return CodePage::Utf8;
}

size_t CharacterLength(std::string_view text, size_t offset, CodePage codePage) {
    if (offset >= text.size()) return 0;
    const auto lead = static_cast<unsigned char>(text[offset]);
    const size_t left = text.size() - offset;
    if (codePage == CodePage::Gbk936) {
        // A lead byte at the very end stands alone: the text ends inside it.
        return (lead >= 0x80 && left >= 2) ? 2 : 1;
    }
    // The length stays 1 for ASCII and for bytes that start no UTF-8 character (0x80 to 0xC1, 0xF5
    // and above). A step is thus at least 1 inside the text, without which the loops below would
    // not end.
    size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    if (length > left) return 1;
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[offset + i]);
        if ((next & 0xC0) != 0x80) return 1;
    }
    return length;
}

namespace {

// Calls onMatch with the 0-based offset of each match until it returns false. Steps are one
// character, not one match, so overlaps count: "aa" in "aaa" matches at 0 and 1.
template <typename OnMatch>
void WalkMatches(std::string_view text, std::string_view pattern, CodePage codePage, OnMatch onMatch) {
    if (pattern.empty()) return;
    size_t offset = 0;
    while (offset < text.size()) {
        if (text.size() - offset >= pattern.size() && text.compare(offset, pattern.size(), pattern) == 0) {
            if (!onMatch(offset)) return;
        }
        offset += CharacterLength(text, offset, codePage);
    }
}

}  // namespace

long FindForward(std::string_view text, std::string_view pattern, CodePage codePage) {
    long found = -1;
    WalkMatches(text, pattern, codePage, [&](size_t offset) {
        found = static_cast<long>(offset) + 1;
        return false;
    });
    return found;
}

long FindBackward(std::string_view text, std::string_view pattern, CodePage codePage) {
    long found = -1;
    WalkMatches(text, pattern, codePage, [&](size_t offset) {
        // Each later match overwrites the earlier one, so the last is left.
        found = static_cast<long>(offset) + 1;
        return true;
    });
    return found;
}

std::string LeftBytes(std::string_view text, long count) {
    if (count <= 0) return {};
    return std::string(text.substr(0, static_cast<size_t>(count)));
}

std::string RightBytes(std::string_view text, long count) {
    if (count <= 0) return {};
    // Without this the subtraction below would wrap around.
    if (static_cast<size_t>(count) >= text.size()) return std::string(text);
    return std::string(text.substr(text.size() - static_cast<size_t>(count)));
}

std::string LowerAscii(std::string_view text, CodePage codePage) {
    std::string lowered(text);
    size_t offset = 0;
    while (offset < lowered.size()) {
        const size_t length = CharacterLength(lowered, offset, codePage);
        // A GBK trail byte can have the value of a capital; its character has length 2, so it is
        // left alone.
        if (length == 1 && lowered[offset] >= 'A' && lowered[offset] <= 'Z') {
            lowered[offset] = static_cast<char>(lowered[offset] + 0x20);
        }
        offset += length;
    }
    return lowered;
}

std::string EscapeControlBytes(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\a': shown += "\\a"; continue;
        case '\b': shown += "\\b"; continue;
        case '\t': shown += "\\t"; continue;
        case '\n': shown += "\\n"; continue;
        case '\v': shown += "\\v"; continue;
        case '\f': shown += "\\f"; continue;
        case '\r': shown += "\\r"; continue;
        default: break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            // Three octal digits: 0x1B gives 0, 3, 3, shown as \033. The array has no closing
            // zero, so its size is passed along.
            const char digits[] = {'\\', char('0' + (byte >> 6)), char('0' + ((byte >> 3) & 7)), char('0' + (byte & 7))};
            shown.append(digits, sizeof digits);
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace platform

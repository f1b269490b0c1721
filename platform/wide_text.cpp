/*
 * Converts between UTF-8 and UTF-16 without rejecting any input: a bad UTF-8 byte becomes U+FFFD,
 * and a lone surrogate is carried through as three bytes. Utf16FromUtf8 decodes and checks each
 * character itself; Utf8FromUtf16 joins surrogate pairs and leaves the writing of bytes to
 * AppendUtf8.
 */
#include "platform/wide_text.h"

#include <cstdint>

namespace platform {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

void AppendUtf8(std::string& out, uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += char(codePoint);
    } else if (codePoint < 0x800) {
        out += char(0xC0 | codePoint >> 6);
        out += char(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += char(0xE0 | codePoint >> 12);
        out += char(0x80 | ((codePoint >> 6) & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    } else {
        out += char(0xF0 | codePoint >> 18);
        out += char(0x80 | ((codePoint >> 12) & 0x3F));
        out += char(0x80 | ((codePoint >> 6) & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    }
}

}  // namespace

std::u16string Utf16FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        size_t length = 0;
        // smallest is the lowest code point that needs this length; it rules out overlong forms
        // such as E0 80 80, which would decode to 0.
        uint32_t codePoint = 0, smallest = 0;
        if (lead < 0x80) length = 1, codePoint = lead;
        else if (lead >= 0xC2 && lead < 0xE0) length = 2, codePoint = lead & 0x1F, smallest = 0x80;
        else if (lead >= 0xE0 && lead < 0xF0) length = 3, codePoint = lead & 0x0F, smallest = 0x800;
        else if (lead >= 0xF0 && lead < 0xF5) length = 4, codePoint = lead & 0x07, smallest = 0x10000;
        bool valid = length > 0 && at + length <= text.size();
        for (size_t i = 1; valid && i < length; ++i) {
            const auto byte = static_cast<unsigned char>(text[at + i]);
            valid = IsContinuation(byte);
            codePoint = codePoint << 6 | (byte & 0x3F);
        }
        valid = valid && codePoint >= smallest && codePoint <= 0x10FFFF;
        if (!valid) {
            // A byte that begins no character stands for itself as one replacement.
            out += kReplacement;
            // Only one byte is skipped, so decoding resumes at the very next: a text ending in the
            // cut-off E4 B8 gives two replacements.
            ++at;
            continue;
        }
        // U+1F600 less 0x10000 is 0xF600: its top ten bits, 0x3D, give D83D and its low ten,
        // 0x200, give DE00.
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            out += char16_t(0xD800 | codePoint >> 10);
            out += char16_t(0xDC00 | (codePoint & 0x3FF));
        } else {
            // Surrogates encoded on their own (lone ones from a file name) pass through.
            out += char16_t(codePoint);
        }
        at += length;
    }
    return out;
}

std::string Utf8FromUtf16(std::u16string_view text) {
    std::string out;
    // Three bytes is the most a single unit needs; a pair takes four for its two units.
    out.reserve(text.size() * 3);
    for (size_t at = 0; at < text.size(); ++at) {
        const char16_t unit = text[at];
        // A high surrogate counts as half of a pair only with a low one right after it; any other
        // surrogate is written alone below.
        if (unit >= 0xD800 && unit < 0xDC00 && at + 1 < text.size() && text[at + 1] >= 0xDC00 &&
            text[at + 1] < 0xE000) {
            AppendUtf8(out, 0x10000 + ((uint32_t(unit) - 0xD800) << 10 | (uint32_t(text[at + 1]) - 0xDC00)));
            ++at;
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

}  // namespace platform

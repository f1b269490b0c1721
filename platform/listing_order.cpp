#include "platform/listing_order.h"

#include <cstdint>

namespace platform {

namespace {

// NTFS's upcase table for the letters names mostly hold: Latin (Basic,
// Latin-1, Extended-A), Greek, Cyrillic and the full-width Latin letters.
char16_t UpperCase(char16_t unit) {
    if (unit >= u'a' && unit <= u'z') return char16_t(unit - 0x20);
    if (unit < 0x80) return unit;
    if (unit >= 0xE0 && unit <= 0xFE && unit != 0xF7) return char16_t(unit - 0x20);
    if (unit == 0xFF) return 0x178;
    if (unit >= 0x100 && unit <= 0x17F) {
        if (unit == 0x131) return u'I';
        if (unit == 0x138 || unit == 0x149 || unit == 0x17F) return unit;
        // Pairs: even capital, odd small, but 0x139..0x148 and 0x179..0x17E the other way round.
        const bool shifted = (unit >= 0x139 && unit <= 0x148) || (unit >= 0x179 && unit <= 0x17E);
        const bool small = shifted ? (unit % 2 == 0) : (unit % 2 == 1);
        return small ? char16_t(unit - 1) : unit;
    }
    if (unit >= 0x3B1 && unit <= 0x3CB && unit != 0x3C2) return char16_t(unit - 0x20);
    if (unit == 0x3C2) return 0x3A3;
    if (unit >= 0x430 && unit <= 0x44F) return char16_t(unit - 0x20);
    if (unit >= 0x450 && unit <= 0x45F) return char16_t(unit - 0x50);
    if (unit >= 0xFF41 && unit <= 0xFF5A) return char16_t(unit - 0x20);
    return unit;
}

// The name's UTF-16 code units, upper-cased.
std::u16string UpperUnits(std::string_view name) {
    std::u16string units;
    units.reserve(name.size());
    size_t at = 0;
    while (at < name.size()) {
        const auto lead = uint8_t(name[at]);
        int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        uint32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1Fu) : length == 3 ? (lead & 0x0Fu) : (lead & 0x07u);
        bool valid = length > 0 && at + size_t(length) <= name.size();
        for (int i = 1; valid && i < length; ++i) {
            const auto next = uint8_t(name[at + size_t(i)]);
            if ((next >> 6) != 0x2) valid = false;
            code = (code << 6) | (next & 0x3Fu);
        }
        if (valid && (length == 2 ? code < 0x80 : length == 3 ? code < 0x800 : length == 4 ? (code < 0x10000 || code > 0x10FFFF) : false)) {
            valid = false;
        }
        if (!valid) {
            units.push_back(char16_t(lead));
            ++at;
            continue;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            units.push_back(char16_t(0xD800 + (code >> 10)));
            units.push_back(char16_t(0xDC00 + (code & 0x3FF)));
        } else {
            units.push_back(UpperCase(char16_t(code)));
        }
        at += size_t(length);
    }
    return units;
}

}  // namespace

bool NtfsNameLess(std::string_view a, std::string_view b) {
    const std::u16string upperA = UpperUnits(a);
    const std::u16string upperB = UpperUnits(b);
    if (upperA != upperB) return upperA < upperB;
    // Names NTFS would hold as one (Linux may hold both): by their bytes.
    return a < b;
}

}  // namespace platform

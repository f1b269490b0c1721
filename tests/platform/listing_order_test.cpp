#include "platform/listing_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// NTFS's order: names upper-cased, then compared code unit by code unit.
TEST(NtfsNameLess, UpperCasedThenOrdinal) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    const Case cases[] = {
        {"a.jpg", "B.jpg", true},       // case ignored: A before B
        {"B.jpg", "a.jpg", false},
        {"_x", "a", false},             // '_' (0x5F) stands after the capitals, as upper-cased 'A' (0x41)
        {"Z", "_", true},
        {"a", "a.", true},              // a prefix first
        {"10.png", "9.png", true},      // no number sense
        {"\xC3\xA9.png", "\xC3\x89z", true},  // é as É, then '.' before 'z'
        {"\xD1\x8F", "\xD0\xAF", false},       // я and Я are one letter: neither before the other but by bytes
        {"\xE5\x9B\xBE", "z", false},          // 图 (U+56FE) after the Latin letters
        {"\xEF\xBD\x81", "\xE5\x9B\xBE", false},  // full-width a (as U+FF21) after 图
        {"\xF0\x9F\x98\x80", "\xEF\xBD\x81", true},  // an emoji's surrogates (U+D83D) before U+FF21
        {"\xFF", "\x7F", false},                    // a byte that is not UTF-8 counts as its value
    };
    for (const Case& c : cases) EXPECT_EQ(platform::NtfsNameLess(c.a, c.b), c.less) << c.a << " / " << c.b;
}

TEST(PutInListingOrder, NameOrderOnLinuxTheSystemsOnWindows) {
    std::vector<std::string> names = {"g.tif", "b.jpeg", "A.JPG", "gif", "c.heic"};
    const std::vector<std::string> given = names;
    platform::PutInListingOrder(names);
#ifdef _WIN32
    EXPECT_EQ(names, given);
#else
    EXPECT_EQ(names, (std::vector<std::string>{"A.JPG", "b.jpeg", "c.heic", "g.tif", "gif"}));
#endif
}

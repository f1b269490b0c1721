#include "platform/text.h"

#include <gtest/gtest.h>

using platform::CodePage;

namespace {

// "\xD5\x5C" is a GBK character whose second byte is "\"; "\xE4\xB8\xAD" is UTF-8 for 中.
struct FindCase {
    const char* text;
    const char* pattern;
    CodePage codePage;
    long forward;
    long backward;
};

TEST(TextRules, FindWalksByCharacter) {
    const FindCase cases[] = {
        {"a.b.c", ".", CodePage::Gbk936, 2, 4},
        {"abc", ".", CodePage::Gbk936, -1, -1},
        {"", ".", CodePage::Utf8, -1, -1},
        {"\xD5\x5C" "x\\y", "\\", CodePage::Gbk936, 4, 4},       // second byte is never a match
        {"\xD5\x5C" "x\\y", "\\", CodePage::Utf8, 2, 4},         // invalid UTF-8: one-byte characters
        {"\xE4\xB8\xAD.\xE4\xB8\xAD.", ".", CodePage::Utf8, 4, 8},
        {"ab\xD5", "\xD5", CodePage::Gbk936, 3, 3},              // a lead byte at the end stands alone
        {"\xE4\xB8\xAD", "\xB8", CodePage::Utf8, -1, -1},        // no match inside a character
        {"\xE4\xB8\xAD", "\xB8", CodePage::Gbk936, -1, -1},      // E4 B8 is one GBK character
        {"aaa", "aa", CodePage::Utf8, 1, 2},
        {"Aa", "a", CodePage::Utf8, 2, 2},                        // case-sensitive
    };
    for (const FindCase& c : cases) {
        EXPECT_EQ(platform::FindForward(c.text, c.pattern, c.codePage), c.forward) << c.text;
        EXPECT_EQ(platform::FindBackward(c.text, c.pattern, c.codePage), c.backward) << c.text;
    }
}

TEST(TextRules, LeftAndRightBytes) {
    EXPECT_EQ(platform::LeftBytes("photo.png", 5), "photo");
    EXPECT_EQ(platform::LeftBytes("photo", 0), "");
    EXPECT_EQ(platform::LeftBytes("photo", -3), "");
    EXPECT_EQ(platform::LeftBytes("photo", 99), "photo");
    EXPECT_EQ(platform::RightBytes("photo.png", 3), "png");
    EXPECT_EQ(platform::RightBytes("photo", 0), "");
    EXPECT_EQ(platform::RightBytes("photo", 99), "photo");
}

TEST(TextRules, LowerCasingTouchesOnlyAsciiCapitals) {
    EXPECT_EQ(platform::LowerAscii("Photo.JPG", CodePage::Utf8), "photo.jpg");
    // GBK: the trail byte 0x41 ("A") of a two-byte character stays.
    EXPECT_EQ(platform::LowerAscii("\x81\x41X", CodePage::Gbk936), "\x81\x41x");
    EXPECT_EQ(platform::LowerAscii("\x81\x41X", CodePage::Utf8), "\x81" "ax");
    EXPECT_EQ(platform::LowerAscii("\xE4\xB8\xAD" "AB", CodePage::Utf8), "\xE4\xB8\xAD" "ab");
    EXPECT_EQ(platform::LowerAscii("[Z@]", CodePage::Utf8), "[z@]");
}

TEST(TextRules, SystemCodePageIsUtf8Here) {
    EXPECT_EQ(platform::SystemCodePage(), CodePage::Utf8);
}

}  // namespace

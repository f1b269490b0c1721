#include "platform/wide_text.h"

#include <gtest/gtest.h>

namespace {

// UTF-8 inside, UTF-16 at the system calls: every name the system can give
// comes back unchanged, a lone surrogate included.
TEST(WideText, RoundTripsEveryFileNameTheSystemCanGive) {
    struct Case {
        const char* what;
        std::u16string wide;
        std::string utf8;
    };
    const Case cases[] = {
        {"ASCII", u"C:\\a.png", "C:\\a.png"},
        {"two-byte characters of code page 936", u"C:\\图片\\照片.bmp", "C:\\图片\\照片.bmp"},
        {"Korean, outside code page 936", u"사진.png", "사진.png"},
        {"an emoji: a surrogate pair", u"\U0001F600.gif", "\xF0\x9F\x98\x80.gif"},
        {"a lone high surrogate", std::u16string(1, char16_t(0xD800)) + u".ico", "\xED\xA0\x80.ico"},
        {"a lone low surrogate", std::u16string(1, char16_t(0xDC01)), "\xED\xB0\x81"},
        {"empty", u"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::Utf8FromUtf16(c.wide), c.utf8);
        EXPECT_EQ(platform::Utf16FromUtf8(c.utf8), c.wide);
    }
}

TEST(WideText, BytesThatBeginNoCharacterBecomeOneReplacementEach) {
    struct Case {
        std::string utf8;
        std::u16string wide;
    };
    const Case cases[] = {
        {"a\xFFz", u"a\uFFFDz"},
        {"\xC0\x80", u"\uFFFD\uFFFD"},          // an overlong form
        {"\xE5\x9B", u"\uFFFD\uFFFD"},          // a character cut short
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\xD6\xD0", u"\uFFFD\uFFFD"},          // GBK bytes are not UTF-8
    };
    for (const Case& c : cases) EXPECT_EQ(platform::Utf16FromUtf8(c.utf8), c.wide);
}

}  // namespace

// The registered HTML command cut at its "%1" and given the address.
#include <gtest/gtest.h>

#include "platform/shell.h"

namespace {

struct CutCase {
    const char* registered;
    const char* expected;
};

class HtmlCommandLineTest : public testing::TestWithParam<CutCase> {};

TEST_P(HtmlCommandLineTest, CutsAtTheFirstPercentOneAndAppendsTheAddress) {
    EXPECT_EQ(platform::HtmlCommandLine(GetParam().registered, "http://a.test/"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlCommandLineTest,
    testing::Values(
        // Quoted "%1": the quotes go too.
        CutCase{"\"C:\\b\\b.exe\" -osint -url \"%1\"", "\"C:\\b\\b.exe\" -osint -url  http://a.test/"},
        // A quoted "%1" wins over an earlier bare one.
        CutCase{"b.exe %1 \"%1\"", "b.exe %1  http://a.test/"},
        // Bare %1.
        CutCase{"b.exe %1 -x", "b.exe  http://a.test/"},
        // A "%1" only half quoted is a bare one.
        CutCase{"b.exe \"%1", "b.exe \" http://a.test/"},
        // No %1: kept whole.
        CutCase{"b.exe -new", "b.exe -new http://a.test/"},
        // %L and %10 are not %1... but %10 begins with it.
        CutCase{"b.exe %L", "b.exe %L http://a.test/"},
        CutCase{"b.exe %10", "b.exe  http://a.test/"},
        CutCase{"", " http://a.test/"}));

}  // namespace

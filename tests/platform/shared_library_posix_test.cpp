#include "platform/shared_library.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// A library opened by soname gives its functions, and says why not when the
// library or the function is not there.
struct OpenCase {
    const char* soname;
    const char* symbol;
    bool opens;
    bool resolves;
    const char* errorMentions;  // in Error() when something failed
};
constexpr OpenCase kOpenCases[] = {
    {"libz.so.1", "zlibVersion", true, true, ""},
    {"libz.so.1", "noSuchFunctionInZlib", true, false, "noSuchFunctionInZlib"},
    {"libimgbatch-not-installed.so.9", "zlibVersion", false, false, "libimgbatch-not-installed.so.9"},
};

TEST(SharedLibrary, OpensBySonameAndResolvesOrSaysWhy) {
    for (const OpenCase& c : kOpenCases) {
        SCOPED_TRACE(std::string(c.soname) + " " + c.symbol);
        platform::SharedLibrary library(c.soname);
        EXPECT_EQ(library.IsOpen(), c.opens);
        EXPECT_EQ(library.Symbol(c.symbol) != nullptr, c.resolves);
        if (!c.resolves) {
            EXPECT_NE(library.Error().find(c.errorMentions), std::string::npos) << library.Error();
        }
    }
}

}  // namespace

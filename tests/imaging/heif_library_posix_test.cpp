// The HEIF and AVIF readers open libheif, libde265 and dav1d on their first
// file: a library that cannot be opened, or that lacks a function, makes the
// reader refuse with a text naming it, and nothing is called through a
// table that is not whole.
#include <gtest/gtest.h>

#include <string>

#include "imaging/codecs/heif_decoders.h"
#include "imaging/codecs/heif_library.h"
#include "imaging/image.h"

namespace {

namespace hc = imaging::heif_container;

// A soname no system has, and a library present everywhere that has none of the functions.
constexpr char kAbsent[] = "libimgbatch-absent.so.0";
constexpr char kWrongLibrary[] = "libz.so.1";

struct MissingCase {
    const char* soname;
    const char* namedFunction;  // what the text must name besides the library (a function it lacks), or ""
};
const MissingCase kMissingCases[] = {{kAbsent, ""}, {kWrongLibrary, "heif_init"}};

TEST(HeifLibrary, AMissingOrWrongLibheifRefusesNamingIt) {
    for (const MissingCase& c : kMissingCases) {
        SCOPED_TRACE(c.soname);
        const hc::LibheifTable table = hc::OpenLibheif(c.soname);
        EXPECT_FALSE(table.loaded);
        imaging::Image image;
        EXPECT_FALSE(hc::LibrariesUsable(table, "", "HEIF", image));
        const std::string& text = image.LastError();
        EXPECT_EQ(text.rfind("HEIF: cannot load ", 0), 0u) << text;
        EXPECT_NE(text.find(c.soname), std::string::npos) << text;
        EXPECT_NE(text.find(c.namedFunction), std::string::npos) << text;
        // Neither a memory nor a size refusal: the row says unreadable or unsupported.
        EXPECT_EQ(text.find("内存不足"), std::string::npos);
        EXPECT_EQ(text.find("过大"), std::string::npos);
    }
}

TEST(HeifLibrary, AMissingOrWrongDecoderLibraryRefusesNamingIt) {
    struct DecoderCase {
        hc::Coding coding;
        const char* soname;
        const char* namedFunction;
    };
    const DecoderCase cases[] = {{hc::Coding::Hevc, kAbsent, ""},
                                 {hc::Coding::Hevc, kWrongLibrary, "de265_init"},
                                 {hc::Coding::Av1, kAbsent, ""},
                                 {hc::Coding::Av1, kWrongLibrary, "dav1d_default_settings"}};
    for (const DecoderCase& c : cases) {
        SCOPED_TRACE(c.soname);
        const std::string problem = hc::DecoderLibraryProblem(c.coding, c.soname);
        EXPECT_NE(problem.find(c.soname), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.namedFunction), std::string::npos) << problem;
        imaging::Image image;
        EXPECT_FALSE(hc::LibrariesUsable(hc::Libheif(), problem, "AVIF", image));
        EXPECT_EQ(image.LastError(), "AVIF: " + problem);
    }
}

TEST(HeifLibrary, TheBuildsOwnLibrariesAreWhole) {
    EXPECT_TRUE(hc::Libheif().loaded) << hc::Libheif().error;
    for (const hc::Coding coding : {hc::Coding::Hevc, hc::Coding::Av1}) {
        EXPECT_EQ(hc::DecoderLibraryProblem(coding), "");
    }
    imaging::Image image;
    EXPECT_TRUE(hc::LibrariesUsable(hc::Libheif(), "", "HEIF", image));
}

}  // namespace

// The readers that open their libraries on first use (Linux): a library that
// cannot be had makes the reader refuse, naming it; a batch of files that
// are not theirs never opens them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/byte_sink.h"
#include "imaging/codecs/bmp.h"
#include "imaging/codecs/jpeg.h"
#include "imaging/codecs/jxl.h"
#include "imaging/codecs/library_functions.h"
#include "imaging/codecs/png.h"
#include "imaging/codecs/wmf_render.h"
#include "support/test_support.h"

namespace {

using testing_support::ReadBytes;
using testing_support::ShellQuote;
using testing_support::TemporaryFolder;

constexpr char kAbsent[] = "libimgbatch-absent.so.0";
// A library that opens but holds none of the readers' functions.
constexpr char kWithoutTheFunctions[] = "libz.so.1";

std::string Fixture(const std::string& name) { return testing_support::SourceDirectory() + "/tests/fixtures/" + name; }

struct Case {
    const char* first;   // libjxl / libwmf
    const char* second;  // libjxl_threads / libwmflite
    std::string named;   // the library the last-error text must name
};

// Each case: the library named after "cannot load", never a crash.
void ExpectRefusalNaming(const std::string& error, const Case& c) {
    EXPECT_NE(error.find(std::string(imaging::kCannotLoadLibrary) + c.named), std::string::npos) << error;
}

TEST(OpenedLibraries, JxlReaderRefusesWithoutItsLibrary) {
    const std::vector<uint8_t> file = ReadBytes(Fixture("modern/jxl-alpha.jxl"));
    ASSERT_FALSE(file.empty());
    const Case cases[] = {
        {kAbsent, IMGBATCH_SONAME_LIBJXL_THREADS, kAbsent},
        {IMGBATCH_SONAME_LIBJXL, kAbsent, kAbsent},
        {kWithoutTheFunctions, IMGBATCH_SONAME_LIBJXL_THREADS, kWithoutTheFunctions},  // JxlDecoderCreate absent
        {IMGBATCH_SONAME_LIBJXL, kWithoutTheFunctions, kWithoutTheFunctions},
    };
    for (const Case& c : cases) {
        const imaging::jxl::OpenedLibraries libraries = imaging::jxl::OpenLibraries(c.first, c.second);
        imaging::Image image;
        EXPECT_FALSE(imaging::jxl::Read(*libraries, {file.data(), file.size()}, image)) << c.first << " " << c.second;
        EXPECT_FALSE(image.IsValid());
        ExpectRefusalNaming(image.LastError(), c);
    }
    // The build's own libraries read the file through the same path.
    const imaging::jxl::OpenedLibraries own =
        imaging::jxl::OpenLibraries(IMGBATCH_SONAME_LIBJXL, IMGBATCH_SONAME_LIBJXL_THREADS);
    imaging::Image image;
    EXPECT_TRUE(imaging::jxl::Read(*own, {file.data(), file.size()}, image)) << image.LastError();
}

TEST(OpenedLibraries, WmfPlayerRefusesWithoutItsLibrary) {
    const std::vector<uint8_t> file = ReadBytes(Fixture("wmf/shapes.wmf"));
    ASSERT_FALSE(file.empty());
    const imaging::ByteSource source{file.data(), file.size()};
    imaging::wmf::RenderBox box;
    ASSERT_EQ(imaging::wmf::CheckHeaders(source, box), nullptr);
    const Case cases[] = {
        {kAbsent, IMGBATCH_SONAME_LIBWMFLITE_0_2, kAbsent},
        {IMGBATCH_SONAME_LIBWMF_0_2, kAbsent, kAbsent},
        {kWithoutTheFunctions, IMGBATCH_SONAME_LIBWMFLITE_0_2, kWithoutTheFunctions},  // wmf_api_create absent
        {IMGBATCH_SONAME_LIBWMF_0_2, kWithoutTheFunctions, kWithoutTheFunctions},
    };
    for (const Case& c : cases) {
        const imaging::wmf::OpenedLibraries libraries = imaging::wmf::OpenLibraries(c.first, c.second);
        imaging::Image image;
        EXPECT_FALSE(imaging::wmf::Render(*libraries, source, box, image)) << c.first << " " << c.second;
        EXPECT_FALSE(image.IsValid());
        ExpectRefusalNaming(image.LastError(), c);
    }
    const imaging::wmf::OpenedLibraries own =
        imaging::wmf::OpenLibraries(IMGBATCH_SONAME_LIBWMF_0_2, IMGBATCH_SONAME_LIBWMFLITE_0_2);
    imaging::Image image;
    EXPECT_TRUE(imaging::wmf::Render(*own, source, box, image)) << image.LastError();
}

// The sonames the dynamic loader reports loading while the driver converts
// `files` (LD_DEBUG=files: a line "file=SONAME [0];  ..." for each).
std::vector<std::string> LoadedWhileConverting(const std::vector<std::string>& files,
                                               const std::vector<std::string>& sonames) {
    TemporaryFolder out;
    std::string command = "LD_DEBUG=files " + ShellQuote(IMGBATCH_CLI) + " --target PNG --out " + ShellQuote(out.path());
    for (const std::string& file : files) command += " " + ShellQuote(file);
    const std::string report = testing_support::CaptureCommand(command + " 2>&1 >/dev/null");
    std::vector<std::string> loaded;
    for (const std::string& soname : sonames) {
        if (report.find("file=" + soname + " ") != std::string::npos) loaded.push_back(soname);
    }
    return loaded;
}

TEST(OpenedLibraries, APlainBatchOpensNoneOfThem) {
    TemporaryFolder in;
    imaging::Image picture;
    ASSERT_TRUE(testing_support::MakeRgbImage(picture, 8, 8, [](uint32_t x, uint32_t y) {
        return imaging::RgbQuad{uint8_t(30 * x), uint8_t(30 * y), 90, 0};
    }));
    std::vector<std::string> plain;
    const struct {
        const char* name;
        bool (*write)(imaging::Image&, imaging::ByteSink&);
    } writers[] = {{"a.jpg", imaging::jpeg::Write}, {"b.png", imaging::png::Write}, {"c.bmp", imaging::bmp::Write}};
    for (const auto& writer : writers) {
        imaging::MemorySink sink;
        ASSERT_TRUE(writer.write(picture, sink)) << writer.name;
        testing_support::WriteBytes(in.File(writer.name), sink.bytes);
        plain.push_back(in.File(writer.name));
    }
    const std::vector<std::string> sonames = {IMGBATCH_SONAME_LIBJXL,     IMGBATCH_SONAME_LIBJXL_THREADS,
                                              IMGBATCH_SONAME_LIBWMF_0_2, IMGBATCH_SONAME_LIBWMFLITE_0_2,
                                              IMGBATCH_SONAME_LIBHEIF,    IMGBATCH_SONAME_LIBDE265,
                                              IMGBATCH_SONAME_LIBDAV1D};
    EXPECT_EQ(LoadedWhileConverting(plain, sonames), std::vector<std::string>{});
    // The same report names them once a file of theirs comes, so an empty
    // list above is the loader's word and not a report that never came.
    EXPECT_EQ(LoadedWhileConverting({Fixture("modern/jxl-alpha.jxl"), Fixture("wmf/shapes.wmf"),
                                     Fixture("modern/heic-rgb.heic"), Fixture("modern/avif-rgb.avif")},
                                    sonames),
              sonames);
}

}  // namespace

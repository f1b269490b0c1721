// The readers that open their libraries on first use (Linux): a library that
// cannot be had makes the reader refuse, naming it; a batch of files that
// are not theirs never opens them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/byte_sink.h"
#include "imaging/codecs/bmp.h"
#include "imaging/codecs/jpeg.h"
#include "imaging/codecs/jxl.h"
#include "imaging/codecs/library_functions.h"
#include "imaging/codecs/png.h"
#include "imaging/codecs/tiff_library.h"
#include "imaging/codecs/wmf_render.h"
#include "imaging/colour/little_cms.h"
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
    const std::vector<std::string> sonames = {
        IMGBATCH_SONAME_LIBJXL,   IMGBATCH_SONAME_LIBJXL_THREADS, IMGBATCH_SONAME_LIBWMF_0_2,
        IMGBATCH_SONAME_LIBWMFLITE_0_2, IMGBATCH_SONAME_LIBHEIF,  IMGBATCH_SONAME_LIBDE265,
        IMGBATCH_SONAME_LIBDAV1D, IMGBATCH_SONAME_LIBTIFF,        IMGBATCH_SONAME_LIBOPENJP2,
        IMGBATCH_SONAME_LIBWEBP,  IMGBATCH_SONAME_LIBWEBPDEMUX,   IMGBATCH_SONAME_LIBLCMS2};
    EXPECT_EQ(LoadedWhileConverting(plain, sonames), std::vector<std::string>{});
    // The same report names them once a file of theirs comes, so an empty
    // list above is the loader's word and not a report that never came.
    EXPECT_EQ(LoadedWhileConverting({Fixture("modern/jxl-alpha.jxl"), Fixture("wmf/shapes.wmf"),
                                     Fixture("modern/heic-rgb.heic"), Fixture("modern/avif-rgb.avif"),
                                     Fixture("tiff/palette2-lzw.tif"), Fixture("jpeg2000/rgba.jp2"),
                                     Fixture("modern/webp-lossy.webp"), Fixture("colour/adobe-rgb.jpg")},
                                    sonames),
              sonames);
    // Little CMS comes with the first picture that has colours to convert,
    // not with a reader: a TIFF without a profile does not open it.
    EXPECT_EQ(LoadedWhileConverting({Fixture("tiff/palette2-lzw.tif")}, {IMGBATCH_SONAME_LIBLCMS2}),
              std::vector<std::string>{});
}

TEST(OpenedLibraries, LittleCmsMissingRefusesOnlyPicturesWithColoursToConvert) {
    imaging::ColourSpace profiled;
    profiled.icc = ReadBytes(Fixture("colour/adobe-rgb.icc"));
    ASSERT_FALSE(profiled.icc.empty());
    imaging::ColourSpace described;  // an nclx box's primaries, no profile
    described.hasPrimaries = true;
    const struct {
        const char* soname;
        const imaging::ColourSpace colour;
        bool usable;
    } cases[] = {
        {kAbsent, imaging::ColourSpace{}, true},  // nothing to convert: the library is not asked for
        {kAbsent, profiled, false},
        {kAbsent, described, false},
        {kWithoutTheFunctions, profiled, false},  // cmsCreateContext absent
        {IMGBATCH_SONAME_LIBLCMS2, profiled, true},
    };
    for (const auto& c : cases) {
        const imaging::LcmsTable table = imaging::OpenLittleCms(c.soname);
        imaging::Image image;
        EXPECT_EQ(imaging::ColourStepUsable(table, c.colour, "JPEG", image), c.usable) << c.soname;
        if (!c.usable) {
            EXPECT_EQ(image.LastError().rfind(std::string("JPEG: ") + imaging::kCannotLoadLibrary + c.soname, 0), 0u)
                << image.LastError();
        }
    }
}

TEST(OpenedLibraries, LibtiffTableNamesTheLibraryItCannotUse) {
    for (const char* soname : {kAbsent, kWithoutTheFunctions}) {
        const imaging::tiff::LibtiffTable table = imaging::tiff::OpenLibtiff(soname);
        EXPECT_FALSE(table.loaded) << soname;
        EXPECT_EQ(table.error.rfind(std::string(imaging::kCannotLoadLibrary) + soname, 0), 0u) << table.error;
    }
    EXPECT_TRUE(imaging::tiff::OpenLibtiff(IMGBATCH_SONAME_LIBTIFF).loaded);
}

// The whole driver with one of the build's sonames found first in
// LD_LIBRARY_PATH as a broken library: an empty file (no ELF object) or zlib
// under that name (none of the functions). The file of that reader, or with
// colours that need Little CMS, is refused as unreadable, not as damaged and
// never by a crash; an untagged JPEG beside it converts.
TEST(OpenedLibraries, TheDriverRefusesWhatABrokenLibraryWouldRead) {
    const struct {
        const char* soname;
        const char* fixture;
    } cases[] = {
        {IMGBATCH_SONAME_LIBTIFF, "tiff/palette2-lzw.tif"},
        {IMGBATCH_SONAME_LIBOPENJP2, "jpeg2000/rgba.jp2"},
        {IMGBATCH_SONAME_LIBWEBP, "modern/webp-lossy.webp"},
        {IMGBATCH_SONAME_LIBWEBPDEMUX, "modern/webp-anim.webp"},
        {IMGBATCH_SONAME_LIBLCMS2, "colour/adobe-rgb.jpg"},
        {IMGBATCH_SONAME_LIBLCMS2, "colour/cmyk.jpg"},      // its CMYK profile
        {IMGBATCH_SONAME_LIBLCMS2, "colour/adobe-rgb.png"},
        {IMGBATCH_SONAME_LIBLCMS2, "colour/cmyk.tif"},
        {IMGBATCH_SONAME_LIBLCMS2, "colour/adobe-rgb-v5.bmp"},
        {IMGBATCH_SONAME_LIBLCMS2, "colour/adobe-rgb.jp2"},
        {IMGBATCH_SONAME_LIBLCMS2, "modern/webp-p3.webp"},
    };
    const std::string untagged = Fixture("colour/untagged.jpg");
    for (const bool empty : {true, false}) {
        for (const auto& c : cases) {
            TemporaryFolder libraries, out;
            const std::string library = libraries.File(c.soname);
            if (empty) {
                testing_support::WriteBytes(library, {});
            } else {
                std::filesystem::create_symlink("/lib/x86_64-linux-gnu/" + std::string(kWithoutTheFunctions), library);
            }
            const std::string file = Fixture(c.fixture);
            const std::string report = testing_support::CaptureCommand(
                "LD_LIBRARY_PATH=" + ShellQuote(libraries.path()) + " " + ShellQuote(IMGBATCH_CLI) +
                " --target PNG --out " + ShellQuote(out.path()) + " " + ShellQuote(file) + " " +
                ShellQuote(untagged) + " 2>&1; echo exit $?");
            const std::string what = std::string(c.soname) + (empty ? " empty: " : " zlib: ") + report;
            EXPECT_NE(report.find(file + ": 无法读取"), std::string::npos) << what;
            EXPECT_EQ(report.find("成功\t" + file), std::string::npos) << what;
            EXPECT_NE(report.find("成功\t" + untagged), std::string::npos) << what;
            EXPECT_NE(report.find("exit 0"), std::string::npos) << what;
        }
    }
}

}  // namespace

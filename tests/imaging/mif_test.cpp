/*
 * Checks the MIF reader on fixture files and on files built in memory as text: a magic line,
 * component lines, an end line, then one embedded PNM image per component. The built files go
 * through Bytes and SourceOf into the reader, which must give the exact pixels or refuse. The last
 * test feeds the fixtures to the shared damage sweep.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/codecs/mif.h"
#include "tests/imaging/tga_small_readers_support.h"

namespace {

using namespace small_readers;
using imaging::Image;

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The closing newline matters: files are built by plain concatenation, and the data= case below
// cuts it off to add a field to the same line.
const std::string kComponent = "component tlx=0 tly=0 sampperx=1 samppery=1 width=2 height=1 prec=8 sgnd=0\n";

// MIF images record PNM's format code, so detection is checked by the
// pictures they give: PNM's reader would refuse them.
TEST(MifReader, FixturesDecodeToTheirPicture) {
    const std::vector<Case> cases = {
        {"gray.mif", 8, false, Expected::kGrey, false},    // one component, an embedded P2
        {"rgb.mif", 24, false, Expected::kColour, false},  // three components, embedded P5s
    };
    CheckCases("mif", cases, imaging::mif::Read, imaging::IMAGE_FORMAT_PNM);
}

TEST(MifReader, ComponentsFromEmbeddedImages) {
    // The images fill red, green and blue in file order. The P5 raster is the raw bytes 0x1E and
    // 0x28 (30 and 40), with the next P2 directly after it. The last image has a maximum of 15, so
    // its 15 must be scaled to 255.
    const std::string file = "MIF\n# a comment line\n" + kComponent + kComponent + kComponent +
                             "end\nP2 2 1 255 10 20\nP5\n2 1\n255\n\x1E\x28P2 2 1 15 15 0\n";
    Image image;
    ASSERT_TRUE(imaging::mif::Read(SourceOf(Bytes(file)), image)) << image.LastError();
    const Picture picture = testing_support::PictureOf(image);
    EXPECT_EQ(picture.pixels[0], (Rgba{10, 30, 255, 255}));
    EXPECT_EQ(picture.pixels[1], (Rgba{20, 40, 0, 255}));
}

TEST(MifReader, RefusesWhatItWillNotRead) {
    // Matches kComponent's 2x1 size, so in the cases that use it whole the fault lies in the
    // header.
    const std::string grey = "P2 2 1 255 10 20\n";
    const std::pair<const char*, std::string> cases[] = {
        {"a component in another file", "MIF\n" + kComponent.substr(0, kComponent.size() - 1) +
                                            " data=/etc/passwd\nend\n" + grey},
        {"two components", "MIF\n" + kComponent + kComponent + "end\n" + grey + grey},
        {"no end line", "MIF\n" + kComponent + grey},
        {"no components", "MIF\nend\n" + grey},
        {"unknown field", "MIF\ncomponent width=2 height=1 colour=red\nend\n" + grey},
        {"sub-sampled component", "MIF\ncomponent width=2 height=1 sampperx=2\nend\n" + grey},
        {"embedded image of another size", "MIF\n" + kComponent + "end\nP2 3 1 255 1 2 3\n"},
        {"embedded image cut", "MIF\n" + kComponent + "end\nP2 2 1 255 10"},
        {"embedded image is not PNM", "MIF\n" + kComponent + "end\nGIF89a"},
        {"lower-case magic", "mif\n" + kComponent + "end\n" + grey},
    };
    for (const auto& [what, file] : cases) {
        Image image;
        EXPECT_FALSE(imaging::mif::Read(SourceOf(Bytes(file)), image)) << what;
    }
}

TEST(MifReader, DamagedFilesAreRefusedWithoutFault) {
    const std::vector<uint8_t> bytes = testing_support::ReadBytes(Fixture("mif", "rgb.mif"));
    DamageSweep(bytes, imaging::mif::Read, bytes.size());
    const std::vector<uint8_t> grey = testing_support::ReadBytes(Fixture("mif", "gray.mif"));
    DamageSweep(grey, imaging::mif::Read, grey.size() - 4);
}

}  // namespace

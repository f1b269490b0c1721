/*
 * Feeds Netpbm data, from fixture files and from strings built in place, to imaging::pnm::Read and
 * checks the outcome. Good input is judged by the decoded pixels, broken input by a false result.
 * The strings pass through Bytes and SourceOf to reach the reader, while the fixture tests lean on
 * shared helpers. The last test hands whole fixtures to DamageSweep, together with the length up
 * to which their bytes matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/codecs/pnm.h"
#include "tests/imaging/tga_small_readers_support.h"

namespace {

using namespace small_readers;
using imaging::Image;

// Copying by iterator range keeps zero bytes inside the string, and a char such as \x80 becomes
// the byte 0x80 whether char is signed or not.
std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(PnmReader, FixturesDecodeToTheirPicture) {
    const std::vector<Case> cases = {
        {"plain.pbm", 1, false, Expected::kBilevel, true},  // P1
        {"plain.pgm", 8, false, Expected::kGrey, true},     // P2
        {"plain.ppm", 24, false, Expected::kColour, true},  // P3
        {"bits.pbm", 1, false, Expected::kBilevel, true},   // P4
        {"gray.pgm", 8, false, Expected::kGrey, true},      // P5
        {"rgb.ppm", 24, false, Expected::kColour, true},    // P6
        {"deep16.pgm", 8, false, Expected::kGrey, true},    // maxval 65535
        {"deep16.ppm", 24, false, Expected::kColour, true},
        {"max100.pgm", 8, false, Expected::kNone, true},    // maxval 100, scaled up
        {"rgba.pam", 24, true, Expected::kColourAlpha, true},  // P7 RGB_ALPHA
    };
    CheckCases("pnm", cases, imaging::pnm::Read, imaging::IMAGE_FORMAT_PNM);
}

TEST(PnmReader, HeaderCommentsAndSampleScaling) {
    struct Row {
        const char* what;
        std::string file;
        std::vector<uint8_t> levels;  // red channel, top-down
    };
    // A literal holding a zero byte needs its length spelt out, or std::string would stop there:
    // the 16-bit row has 13 header bytes and three 2-byte samples, 19 in all. In P1 a 1 is black,
    // so 1010 gives 0, 255, 0, 255.
    const Row rows[] = {
        {"comments between every field", "P2 # made by hand\n3# width\n# a whole line\n1\n#max\n255\n0 128 255\n",
         {0, 128, 255}},
        {"P1 digits need no separators", "P1\n4 1\n1010", {0, 255, 0, 255}},
        {"maxval 1", "P2\n2 1\n1\n0 1\n", {0, 255}},
        // 33024 / 257 is just below 128.5, 33025 / 257 just above; dropping
        // the low byte would give 129 for both.
        {"16-bit samples round to nearest", std::string("P5\n3 1\n65535\n\x80\x80\x81\x00\x81\x01", 19),
         {128, 128, 129}},
        {"values above maxval are white", "P2\n1 1\n10\n99\n", {255}},
        {"only the first image is read", "P2\n1 1\n255\n7\nP2\n1 1\n255\n9\n", {7}},
        {"PAM greyscale", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\x05\x06", {5, 6}},
    };
    for (const Row& row : rows) {
        Image image;
        // ASSERT ends the whole test at a refused row, because there would be no picture to
        // compare.
        ASSERT_TRUE(imaging::pnm::Read(SourceOf(Bytes(row.file)), image)) << row.what << ": " << image.LastError();
        std::vector<uint8_t> levels;
        // One channel is enough, as the rows are all bilevel or grey.
        for (const Rgba& colour : testing_support::PictureOf(image).pixels) levels.push_back(colour.red);
        EXPECT_EQ(levels, row.levels) << row.what;
    }
}

TEST(PnmReader, RefusesDamagedHeadersAndShortData) {
    // The raw PPM needs 6 data bytes for 2 pixels and gets 5. A P4 row of 9 pixels takes 2 bytes,
    // so two rows need 4 and 2 are there. The huge size asks for 3,600,000,000 bytes, more than a
    // signed 32-bit integer holds.
    const std::pair<const char*, std::string> cases[] = {
        {"raw PPM one byte short", std::string("P6\n2 1\n255\n\x01\x02\x03\x04\x05", 16)},
        {"raw PGM, huge size declared", "P5\n60000 60000\n255\n\x01"},
        {"raw PBM one row short", std::string("P4\n9 2\n\xFF\xFF", 9)},
        {"16-bit raw, one byte short", std::string("P5\n1 1\n65535\n\x01", 14)},
        {"ASCII data ends early", "P2\n3 1\n255\n1 2"},
        {"ASCII sample not a number", "P3\n1 1\n255\n1 x 3\n"},
        {"P1 with a 2", "P1\n2 1\n12"},
        {"maxval 0", "P2\n1 1\n0\n0\n"},
        {"maxval 65536", "P2\n1 1\n65536\n0\n"},
        {"width 0", "P2\n0 1\n255\n"},
        {"no white space after maxval", "P5\n1 1\n255"},
        {"P8", "P8\n1 1\n255\n0\n"},
        {"PAM without ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n"},
        {"PAM depth 5", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n\x01\x02\x03\x04\x05"},
        {"number overflows", "P2\n99999999999 1\n255\n0\n"},
        {"text", "Plain text that merely starts with P.\n"},
    };
    for (const auto& [what, file] : cases) {
        Image image;
        EXPECT_FALSE(imaging::pnm::Read(SourceOf(Bytes(file)), image)) << what;
    }
}

TEST(PnmReader, DamagedFilesAreRefusedWithoutFault) {
    struct File {
        const char* name;
        // Bytes at the end that may be cut away: the line end, and for ASCII
        // the last number's digits (a shorter number is still a number).
        size_t trailing;
    };
    for (const File file : {File{"plain.pgm", 4}, File{"plain.pbm", 1}, File{"rgb.ppm", 0}, File{"bits.pbm", 0},
                            File{"deep16.ppm", 0}, File{"rgba.pam", 0}}) {
        SCOPED_TRACE(file.name);
        const std::vector<uint8_t> bytes = testing_support::ReadBytes(Fixture("pnm", file.name));
        // The raw files pass their full size, since losing even the last byte leaves a sample or a
        // row incomplete.
        DamageSweep(bytes, imaging::pnm::Read, bytes.size() - file.trailing);
    }
}

}  // namespace

/*
 * Checks the PGX reader, whose input is a text header with byte order, sign, depth, width and
 * height, followed by raw samples. Bytes joins a header and samples into a file, Levels reads it
 * and returns one grey level per pixel, and a table compares those levels with ones worked out by
 * hand. Further tests expect refusal for bad headers and short data and put damaged copies of the
 * fixtures through the reader.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/codecs/pgx.h"
#include "tests/imaging/tga_small_readers_support.h"

namespace {

using namespace small_readers;
using imaging::Image;

std::vector<uint8_t> Bytes(const std::string& header, const std::vector<uint8_t>& samples) {
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), samples.begin(), samples.end());
    return bytes;
}

// Meant for grey results, where red, green and blue are equal, so red alone gives the level.
std::vector<uint8_t> Levels(const std::vector<uint8_t>& bytes) {
    Image image;
    EXPECT_TRUE(imaging::pgx::Read(SourceOf(bytes), image)) << image.LastError();
    std::vector<uint8_t> levels;
    for (const Rgba& colour : testing_support::PictureOf(image).pixels) levels.push_back(colour.red);
    EXPECT_EQ(image.BitsPerPixel(), 8);
    return levels;
}

TEST(PgxReader, FixturesDecodeToTheirPicture) {
    const std::vector<Case> cases = {
        {"gray8.pgx", 8, false, Expected::kGrey, false},   // OpenJPEG's 8-bit output
        {"deep16.pgx", 8, false, Expected::kGrey, false},  // 16 bits, big-endian
    };
    CheckCases("pgx", cases, imaging::pgx::Read, imaging::IMAGE_FORMAT_PGX);
}

TEST(PgxReader, DepthSignAndByteOrder) {
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> levels;
    };
    // Each depth is scaled to 0..255 with rounding: 5 of 15 gives 85, and 0x800 of 0xFFF gives
    // about 127.5, rounded to 128. A signed sample is first moved up by half its range, so -128
    // becomes 0 and 0 becomes 128. Depths above 8 bits take two bytes a sample, high byte first
    // for ML and low byte first for LM.
    const Row rows[] = {
        {"1 bit spread to 0 and 255", Bytes("PG ML + 1 2 1\n", {0, 1}), {0, 255}},
        {"4 bits", Bytes("PG ML +4 3 1\n", {0, 5, 15}), {0, 85, 255}},
        {"signed 8 bits: -128 black, 0 mid-grey, 127 white", Bytes("PG ML - 8 3 1\n", {0x80, 0x00, 0x7F}),
         {0, 128, 255}},
        {"12 bits little-endian", Bytes("PG LM + 12 2 1\n", {0xFF, 0x0F, 0x00, 0x08}), {255, 128}},
        {"signed 12 bits big-endian", Bytes("PG ML -12 2 1\n", {0x08, 0x00, 0x07, 0xFF}), {0, 255}},
        {"16 bits", Bytes("PG ML + 16 2 1\n", {0x80, 0x80, 0xFF, 0xFF}), {128, 255}},
        {"no sign, CR LF", Bytes("PG ML 8 1 1\r\n", {200}), {200}},
    };
    for (const Row& row : rows) EXPECT_EQ(Levels(row.bytes), row.levels) << row.what;
}

TEST(PgxReader, RefusesDamagedHeadersAndShortData) {
    struct Bad {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // A header is broken in one place or asks for more samples than follow: 2 x 2 at 8 bits needs
    // four bytes and gets three, and a 16-bit sample needs two and gets one.
    const Bad cases[] = {
        {"depth 0", Bytes("PG ML + 0 1 1\n", {0})},
        {"depth 17", Bytes("PG ML + 17 1 1\n", {0, 0, 0})},
        {"byte order MM", Bytes("PG MM + 8 1 1\n", {0})},
        {"width 0", Bytes("PG ML + 8 0 1\n", {0})},
        {"height missing", Bytes("PG ML + 8 1\n", {0})},
        {"one sample short", Bytes("PG ML + 8 2 2\n", {0, 0, 0})},
        {"16-bit sample cut", Bytes("PG ML + 16 1 1\n", {0})},
        {"huge, no data", Bytes("PG ML + 8 60000 60000\n", {0})},
        {"not PGX", Bytes("PGM ML + 8 1 1\n", {0})},
    };
    for (const Bad& bad : cases) {
        Image image;
        EXPECT_FALSE(imaging::pgx::Read(SourceOf(bad.bytes), image)) << bad.what;
    }
}

TEST(PgxReader, DamagedFilesAreRefusedWithoutFault) {
    for (const char* file : {"gray8.pgx", "deep16.pgx"}) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> bytes = testing_support::ReadBytes(Fixture("pgx", file));
        DamageSweep(bytes, imaging::pgx::Read, bytes.size());
    }
}

}  // namespace

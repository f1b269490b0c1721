/*
 * Tests the writer's production of PNG image data, which can split the rows into slices and
 * compress them on several threads. MakeRows builds repeatable pixel rows, DataOf hands them to
 * WriteImageData, and LibpngImageData writes the same rows with libpng as the yardstick. With one
 * slice the IDAT chunks must match libpng's byte for byte; with several, Inflate unpacks the
 * joined stream and the filtered data is compared instead. Other tests cover a photograph's round
 * trip, a sink that fails part way, and the vectorised filter choice against the portable one.
 */
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "imaging/byte_sink.h"
#include "imaging/codecs/png.h"
#include "imaging/codecs/png_deflate.h"
#include "imaging/image.h"
#include "imaging/image_object.h"
#include "support/test_support.h"

namespace {

using imaging::png::ImageData;
using imaging::png::Threading;

// One picture as packed, unfiltered rows, the form both writers take. The rows must have the same
// length, as DataOf reads the row size from the first.
struct Rows {
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    uint32_t width = 0;
    std::vector<std::vector<uint8_t>> rows;
};

int Channels(int colorType) {
    switch (colorType) {
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        default: return 1;
    }
}

// Smooth gradients with noise and flat runs in turn, so that every filter
// type wins somewhere.
Rows MakeRows(int colorType, int bitDepth, uint32_t width, uint32_t height) {
    Rows made{colorType, bitDepth, width, {}};
    // Rounded up to whole bytes: 33 palette pixels of 4 bits are 132 bits, so 17 bytes.
    const size_t rowBytes = (size_t(width) * Channels(colorType) * bitDepth + 7) / 8;
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> row(rowBytes);
        for (size_t i = 0; i < rowBytes; ++i) {
            // A fixed seed and unsigned arithmetic that wraps give the same picture on each run.
            // The noise is taken from the upper bits, because the lowest bits of such a generator
            // repeat after short periods.
            noise = noise * 1103515245u + 12345u;
            const uint8_t grain = uint8_t(noise >> 24) & 7;
            // Bands of five rows: a gradient, a steeper one with grain, stronger noise, and rows
            // that are flat but for grain. The cycle starts again after 20 rows, and pictures of
            // 15 rows or fewer do not reach the last band.
            switch ((y / 5) % 4) {
                case 0: row[i] = uint8_t(i + y); break;
                case 1: row[i] = uint8_t(i * 3 + grain); break;
                case 2: row[i] = uint8_t(noise >> 20); break;
                default: row[i] = uint8_t(y * 7 + grain); break;
            }
        }
        made.rows.push_back(std::move(row));
    }
    return made;
}

// The result refers to rows through its callback, so rows must outlive it, and it needs at least
// one row. bytesPerPixel, the distance that filters look back, does not fall below one: 4-bit
// palette pixels give (4 + 7) / 8 = 1.
ImageData DataOf(const Rows& rows) {
    ImageData data;
    data.height = uint32_t(rows.rows.size());
    data.rowBytes = rows.rows[0].size();
    const int bitsPerPixel = Channels(rows.colorType) * rows.bitDepth;
    data.bytesPerPixel = unsigned((bitsPerPixel + 7) / 8);
    data.filters = imaging::png::DefaultFilters(rows.colorType == PNG_COLOR_TYPE_PALETTE, rows.bitDepth, rows.width,
                                                data.height);
    // The rows are already in memory, so the callback returns a pointer to the stored row and
    // leaves its second argument unused.
    data.row = [&rows](uint32_t y, uint8_t*) { return rows.rows[y].data(); };
    return data;
}

std::vector<uint8_t> OurImageData(const Rows& rows, Threading threading) {
    imaging::MemorySink sink;
    std::string error;
    EXPECT_TRUE(imaging::png::WriteImageData(DataOf(rows), threading, sink, error)) << error;
    return sink.bytes;
}

// Handed to libpng as its I/O pointer, so that Collect can find the buffer without global state.
struct Reference {
    std::vector<uint8_t> file;
};

// libpng calls this for each piece of output, in file order, so appending the pieces gives the
// file.
void Collect(png_structp png, png_bytep data, size_t count) {
    auto* reference = static_cast<Reference*>(png_get_io_ptr(png));
    reference->file.insert(reference->file.end(), data, data + count);
}

// Writes with level 6 and libpng's default filter choice, the settings that the one-slice output
// is held against. Returns false on an error from libpng.
bool WriteWithLibpng(const Rows& rows, Reference& reference) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here with a nonzero result, so the jump target is
    // set before the writing calls, and the structures are released on this path too.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &reference, Collect, nullptr);
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, rows.width, png_uint_32(rows.rows.size()), rows.bitDepth, rows.colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256] = {};
    // libpng refuses a palette image without PLTE. The colours may all be black, because the chunk
    // lies outside the IDAT bytes that are compared.
    if (rows.colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 1 << rows.bitDepth);
    png_write_info(png, info);
    for (const std::vector<uint8_t>& row : rows.rows) png_write_row(png, const_cast<png_bytep>(row.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// libpng's IDAT chunks, whole: from the first IDAT to the IEND chunk.
std::vector<uint8_t> LibpngImageData(const Rows& rows) {
    Reference reference;
    EXPECT_TRUE(WriteWithLibpng(rows, reference));
    const std::vector<uint8_t>& file = reference.file;
    // The walk starts behind the 8-byte signature. A chunk takes 12 bytes besides its data:
    // length, type and CRC, four each. Zero can mean that no IDAT has been found yet, since none
    // can start there.
    size_t at = 8, first = 0, end = 0;
    while (at + 12 <= file.size()) {
        const uint32_t length = uint32_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
        const std::string type(file.begin() + at + 4, file.begin() + at + 8);
        if (type == "IDAT" && first == 0) first = at;
        if (type == "IEND") end = at;
        at += 12 + length;
    }
    return std::vector<uint8_t>(file.begin() + first, file.begin() + end);
}

// The zlib stream inside a run of IDAT chunks, inflated; empty when the
// stream is damaged or its Adler-32 is wrong.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& chunks, size_t expected) {
    std::vector<uint8_t> stream;
    for (size_t at = 0; at + 12 <= chunks.size();) {
        const uint32_t length = uint32_t(chunks[at]) << 24 | chunks[at + 1] << 16 | chunks[at + 2] << 8 | chunks[at + 3];
        // A zlib stream may be cut between IDAT chunks at any byte, so their data is joined before
        // it is inflated.
        stream.insert(stream.end(), chunks.begin() + at + 8, chunks.begin() + at + 8 + length);
        at += 12 + length;
    }
    // One byte of room beyond the expected size: a stream one byte too long then shows in the
    // returned size, and a longer one makes uncompress fail. Either way the caller's size check
    // notices.
    std::vector<uint8_t> out(expected + 1);
    uLongf size = uLongf(out.size());
    if (uncompress(out.data(), &size, stream.data(), uLong(stream.size())) != Z_OK) return {};
    out.resize(size);
    return out;
}

// One thread and a slice size of 1 GiB, far more than the test pictures hold, so the rows stay in
// a single slice.
constexpr Threading kOneSlice{1, size_t(1) << 30};

// The chunks are compared with their lengths and CRCs, so filter choice, zlib settings and the
// places where IDAT chunks are cut must agree with libpng. The sizes vary the window: 37 x 23 in
// RGB gives 23 * 112 = 2576 filtered bytes, far below deflate's 32 KiB, while 300 x 90 gives
// 81090.
TEST(PngImageData, OneSliceIsLibpngsOwnBytes) {
    struct Case {
        const char* what;
        int colorType, bitDepth;
        uint32_t width, height;
    } cases[] = {
        {"RGB, a small window", PNG_COLOR_TYPE_RGB, 8, 37, 23},
        {"RGB, the full window", PNG_COLOR_TYPE_RGB, 8, 300, 90},
        {"RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 8, 200, 120},
        {"grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 150, 70},
        {"palette, 8 bits: not filtered", PNG_COLOR_TYPE_PALETTE, 8, 120, 80},
        {"palette, 4 bits", PNG_COLOR_TYPE_PALETTE, 4, 33, 17},
        {"palette, 1 bit", PNG_COLOR_TYPE_PALETTE, 1, 70, 9},
        {"one row: none or sub", PNG_COLOR_TYPE_RGB, 8, 500, 1},
        {"one column: none or up", PNG_COLOR_TYPE_RGB_ALPHA, 8, 1, 300},
        {"one pixel", PNG_COLOR_TYPE_RGB, 8, 1, 1},
        {"more than 8192 bytes: several IDAT chunks", PNG_COLOR_TYPE_RGB, 8, 256, 256},
    };
    for (const Case& c : cases) {
        const Rows rows = MakeRows(c.colorType, c.bitDepth, c.width, c.height);
        EXPECT_EQ(OurImageData(rows, kOneSlice), LibpngImageData(rows)) << c.what;
    }
}

// Slicing changes the compressed bytes, so the comparison is made on the inflated data. The second
// Threading value is the slice size in bytes: with RGB rows of 64 pixels, 192 bytes, a size of 1
// leaves one row a slice and 1000 takes several. 12000 pixels make rows of 36000 bytes, more than
// the 32 KiB window.
TEST(PngImageData, SlicesJoinIntoOneStreamOfTheSameData) {
    struct Case {
        const char* what;
        uint32_t width, height;
        Threading threading;
    } cases[] = {
        {"a slice a row, rows shorter than the window", 64, 200, {3, 1}},
        {"slices of several rows on two threads", 64, 200, {2, 1000}},
        {"more threads than slices", 64, 10, {8, 200}},
        {"one thread, many slices", 64, 200, {1, 500}},
        {"rows longer than the window", 12000, 6, {2, 1}},
    };
    for (const Case& c : cases) {
        const Rows rows = MakeRows(PNG_COLOR_TYPE_RGB, 8, c.width, c.height);
        // A filter type byte stands in front of each row: 64 pixels give 193 bytes, and 200 such
        // rows 38600.
        const size_t filteredSize = (rows.rows[0].size() + 1) * c.height;
        const std::vector<uint8_t> whole = Inflate(OurImageData(rows, kOneSlice), filteredSize);
        // Checked first, because Inflate returns empty data for a damaged stream, and two damaged
        // streams would compare equal.
        ASSERT_EQ(whole.size(), filteredSize) << c.what;
        const std::vector<uint8_t> sliced = OurImageData(rows, c.threading);
        // The filter bytes are part of this data, so the first row of a slice must be filtered
        // against the last row of the slice before it, as happens with one slice.
        EXPECT_EQ(Inflate(sliced, filteredSize), whole) << c.what;
    }
}

// A photograph sliced as a large image is: the same pixels back, and the
// stream hardly larger than libpng's.
TEST(PngImageData, SlicedPhotographDecodesToItsPixelsAtLibpngsSize) {
    const std::string shared = testing_support::SharedDirectory();
    if (shared.empty()) GTEST_SKIP() << "shared corpus is absent";
    imaging::Image photo;
    const std::vector<uint8_t> jpeg = testing_support::ReadBytes(shared + "/corpus/main/photo-kodim01.jpg");
    ASSERT_TRUE(imaging::DecodeBytes(jpeg.data(), jpeg.size(), photo));
    ASSERT_EQ(photo.BitsPerPixel(), 24);

    imaging::MemorySink whole, sliced;
    ASSERT_TRUE(imaging::png::Write(photo, whole, kOneSlice));
    ASSERT_TRUE(imaging::png::Write(photo, sliced, Threading{2, 64 * 1024}));
    // Half a percent is allowed for what slicing costs: a file of 1,000,000 bytes may grow to
    // 1,005,000.
    EXPECT_LE(double(sliced.bytes.size()), double(whole.bytes.size()) * 1.005);

    imaging::Image back;
    ASSERT_TRUE(imaging::png::Read(imaging::ByteSource{sliced.bytes.data(), sliced.bytes.size()}, back));
    ASSERT_EQ(back.Width(), photo.Width());
    ASSERT_EQ(back.Height(), photo.Height());
    for (uint32_t y = 0; y < photo.Height(); ++y) {
        // Three bytes a pixel are compared, which leaves out any padding at the end of a stored
        // row.
        ASSERT_EQ(std::memcmp(back.StoredRow(y), photo.StoredRow(y), size_t(photo.Width()) * 3), 0) << "row " << y;
    }
}

// A sink that fails at any point ends the write with false, on one thread
// or several, and the workers stop.
TEST(PngImageData, AFailingSinkStopsEveryThread) {
    const Rows rows = MakeRows(PNG_COLOR_TYPE_RGB, 8, 64, 400);
    for (const Threading threading : {Threading{1, 2000}, Threading{2, 2000}, Threading{4, 1}}) {
        // The size of a complete write, so that a limit of 0 fails on the first byte and full - 1
        // on the last, when nearly all the work is done.
        const size_t full = OurImageData(rows, threading).size();
        for (const size_t limit : {size_t(0), size_t(10), full / 3, full - 1}) {
            imaging::MemorySink sink;
            sink.limit = limit;
            std::string error;
            EXPECT_FALSE(imaging::png::WriteImageData(DataOf(rows), threading, sink, error))
                << threading.threads << " threads, limit " << limit;
            EXPECT_FALSE(error.empty());
        }
    }
}


// The filter choice of the vectorised path against the plain one, byte for
// byte, on rows made to put it on its edges: every width up to past four
// vectors, every bytes-per-pixel the writer uses, ties between filters,
// and bytes around 0x80, whose magnitude as a signed byte is the largest.
TEST(PngFilterRow, VectorisedChoiceIsThePlainOne) {
    // Both functions get the same noise value for byte i, and patterns that need none ignore it.
    // The lambdas capture nothing, which lets them convert to plain function pointers.
    struct Pattern {
        const char* what;
        // Byte i of the row and of the row above, from a running noise.
        uint8_t (*row)(size_t i, uint32_t noise);
        uint8_t (*above)(size_t i, uint32_t noise);
    } patterns[] = {
        {"noise", [](size_t, uint32_t n) { return uint8_t(n >> 24); }, [](size_t, uint32_t n) { return uint8_t(n >> 16); }},
        {"flat rows alike: up, average and paeth tie at zero, up wins",
         [](size_t, uint32_t) { return uint8_t(0x55); }, [](size_t, uint32_t) { return uint8_t(0x55); }},
        {"flat row over zeros: none and up tie, none wins", [](size_t, uint32_t) { return uint8_t(0x80); },
         [](size_t, uint32_t) { return uint8_t(0); }},
        {"all zeros: every filter ties, none wins", [](size_t, uint32_t) { return uint8_t(0); },
         [](size_t, uint32_t) { return uint8_t(0); }},
        {"bytes around 0x80",
         [](size_t, uint32_t n) { return uint8_t(0x7E + (n >> 24) % 5); },
         [](size_t, uint32_t n) { return uint8_t((n >> 20) & 1 ? 0xFF : 0x00); }},
        {"steps of 0x80: differences of exactly -128 and 128",
         [](size_t i, uint32_t) { return uint8_t(i & 1 ? 0x80 : 0x00); },
         [](size_t i, uint32_t) { return uint8_t(i & 2 ? 0x80 : 0x00); }},
        {"a few levels: frequent ties",
         [](size_t, uint32_t n) { return uint8_t(((n >> 24) % 3) * 0x40); },
         [](size_t, uint32_t n) { return uint8_t(((n >> 18) % 3) * 0x40); }},
        {"gradient over its copy a pixel on", [](size_t i, uint32_t) { return uint8_t(i * 3); },
         [](size_t i, uint32_t) { return uint8_t(i * 3 + 7); }},
    };
    // Each set limits the filters to choose from. The sets of two check the choice and its ties
    // with the others shut out; the single ones force paeth or average, which use the bytes to the
    // left and above.
    const unsigned filterSets[] = {imaging::png::kAllFilters,
                                   imaging::png::kFilterNone | imaging::png::kFilterSub,
                                   imaging::png::kFilterNone | imaging::png::kFilterUp,
                                   imaging::png::kFilterSub | imaging::png::kFilterAverage,
                                   imaging::png::kFilterPaeth,
                                   imaging::png::kFilterAverage};
    if (!imaging::png::FilterRowIsVectorised()) GTEST_SKIP() << "no vectorised path in this build";
    for (const Pattern& pattern : patterns) {
        // The distance to the byte on the left that a filter uses: 2 for grey with alpha, 3 for
        // RGB, 6 and 8 for 16-bit RGB and RGBA.
        for (unsigned bytesPerPixel : {1u, 2u, 3u, 4u, 6u, 8u}) {
            for (size_t width = 1; width <= 70; ++width) {
                const size_t rowBytes = width * bytesPerPixel;
                std::vector<uint8_t> row(rowBytes), above(rowBytes);
                // The seed depends just on width and pixel size, so a failing case can be repeated
                // alone: 2 pixels of 3 bytes give 15841.
                uint32_t noise = uint32_t(width * 7919 + bytesPerPixel);
                for (size_t i = 0; i < rowBytes; ++i) {
                    noise = noise * 1103515245u + 12345u;
                    row[i] = pattern.row(i, noise);
                    above[i] = pattern.above(i, noise);
                }
                for (unsigned filters : filterSets) {
                    // The output holds the filter type byte and then the filtered row. trial has
                    // room for four candidate rows, and the portable call gets it as the first
                    // call left it, so its result must not depend on what is in there.
                    std::vector<uint8_t> vectorised(rowBytes + 1), plain(rowBytes + 1), trial(rowBytes * 4);
                    imaging::png::FilterRow(row.data(), above.data(), rowBytes, bytesPerPixel, filters,
                                            vectorised.data(), trial.data());
                    imaging::png::FilterRowPortable(row.data(), above.data(), rowBytes, bytesPerPixel, filters,
                                                    plain.data(), trial.data());
                    // Byte 0 names the chosen filter, so equality covers the choice as well as the
                    // filtered bytes.
                    ASSERT_EQ(vectorised, plain) << pattern.what << ", " << width << " pixels of "
                                                 << bytesPerPixel << " bytes, filters " << filters;
                }
            }
        }
    }
}

}  // namespace

/*
 * Exercises the JPEG reader and writer end to end: files are built in memory or loaded from disk,
 * altered at chosen bytes, decoded, and compared with known pixels, resolutions or header fields.
 * Input comes from the project's own writer through Encode, from libjpeg driven directly by
 * LibjpegFile, and from fixture and shared files. ParseSegments is the base of the byte-level
 * work, since its offsets tell the tests where to cut, patch or remove a segment, and those
 * offsets hold until the file's length changes ahead of them. TiffWriter and WithExif add EXIF
 * blocks, including deliberately broken ones. JPEG is lossy, so most pixel checks allow a
 * tolerance through Difference; the refusal tests also require that no valid image is left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imaging/byte_sink.h"
#include "imaging/codecs/jpeg.h"
#include "imaging/colour/image_colour.h"
#include "imaging/image.h"
#include "support/test_support.h"

namespace {

using imaging::Image;
using imaging::RgbQuad;
using testing_support::Picture;
using testing_support::Rgba;

// Each value is the byte that follows 0xFF in a marker. SOF0 announces a baseline frame and SOF2 a
// progressive one; the tests write 0xC9 (sequential, arithmetic-coded) and 0xE2 (APP2, home of ICC
// profiles) as literals.
constexpr uint8_t kSOF0 = 0xC0, kSOF2 = 0xC2, kDHT = 0xC4, kSOI = 0xD8, kSOS = 0xDA, kDQT = 0xDB, kAPP0 = 0xE0,
                  kAPP1 = 0xE1;

// Holds a copy of its payload, so it outlives the file it was parsed from, but offset refers to
// that file as it was then. In the file the segment takes 4 + data.size() bytes: two for the
// marker, two for the length.
struct Segment {
    uint8_t marker;
    size_t offset;  // of the marker's 0xFF
    std::vector<uint8_t> data;  // after the length field
};

// The marker segments before the first scan.
std::vector<Segment> ParseSegments(const std::vector<uint8_t>& file) {
    std::vector<Segment> segments;
    // Skips the two bytes of SOI, which has no length field. Nothing checks that they really are
    // SOI.
    size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const uint8_t marker = file[at + 1];
        // The length is big-endian and counts its own two bytes but not the marker. A segment
        // starting FF DB 00 43 has length 67, so 65 bytes of payload, and the next marker is 69
        // bytes after this one.
        const size_t length = size_t(file[at + 2]) << 8 | file[at + 3];
        // A length below 2 would make the payload range run backwards, and one past the end would
        // read outside the file. Parsing stops there and keeps the segments found so far.
        if (length < 2 || at + 2 + length > file.size()) break;
        segments.push_back({marker, at, std::vector<uint8_t>(file.begin() + at + 4, file.begin() + at + 2 + length)});
        // Entropy-coded data follows SOS and has no length to step over. SOS is therefore the last
        // element whenever the file has one, which lets the tests find the first scan with back().
        if (marker == kSOS) break;
        at += 2 + length;
    }
    return segments;
}

// The pointers lead into the vector passed in, so it must outlive the result. A temporary from
// ParseSegments will do when the result is used up in the same expression, as in the empty() and
// size() checks.
std::vector<const Segment*> All(const std::vector<Segment>& segments, uint8_t marker) {
    std::vector<const Segment*> found;
    for (const Segment& segment : segments) {
        if (segment.marker == marker) found.push_back(&segment);
    }
    return found;
}

std::vector<uint8_t> Encode(Image& image) {
    imaging::MemorySink sink;
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. After a failed
    // write the caller still gets whatever bytes the sink holds.
    EXPECT_TRUE(imaging::jpeg::Write(image, sink)) << image.LastError();
    return sink.bytes;
}

bool Decode(const std::vector<uint8_t>& bytes, Image& image) {
    // Default settings go in first, so that a resolution already in the image can't pass for one
    // read from the file.
    image.settings = imaging::ImageSettings{};
    return imaging::jpeg::Read(imaging::ByteSource{bytes.data(), bytes.size()}, image);
}

// Removes the first segment with this marker and returns the file unchanged if there is none. The
// break matters: once the bytes are erased, the offsets of the later segments no longer fit the
// file.
std::vector<uint8_t> WithoutSegment(std::vector<uint8_t> file, uint8_t marker) {
    for (const Segment& segment : ParseSegments(file)) {
        if (segment.marker == marker) {
            file.erase(file.begin() + segment.offset, file.begin() + segment.offset + 4 + segment.data.size());
            break;
        }
    }
    return file;
}

// An APP1 Exif segment right after SOI.
std::vector<uint8_t> WithExif(std::vector<uint8_t> file, const std::vector<uint8_t>& tiff) {
    std::vector<uint8_t> segment = {0xFF, kAPP1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    // The length leaves out the two marker bytes but includes itself. With one Short entry the
    // TIFF block is 26 bytes, the segment 10 + 26 = 36, and the length 34, stored as 00 22. Bytes
    // 2 and 3 were held at zero until this was known.
    const size_t length = segment.size() - 2;
    segment[2] = uint8_t(length >> 8);
    segment[3] = uint8_t(length);
    file.insert(file.begin() + 2, segment.begin(), segment.end());
    return file;
}

// A TIFF block with IFD0 only. Rationals are placed after the IFD.
struct TiffWriter {
    // Governs the II or MM mark and, through Put16 and Put32, the byte order of each number that
    // Bytes() writes.
    bool bigEndian = false;
    // A Short keeps its number in value. For a Rational, value is the file offset to write, with 0
    // meaning that Bytes() works it out, and the fraction itself is in numerator and denominator.
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
        uint32_t numerator = 0, denominator = 0;
    };
    std::vector<Entry> entries;
    // Goes into the header and nowhere else: the IFD is written at byte 8 whatever this says. Any
    // other number sends a reader to the wrong place, which is how a test makes a bad pointer.
    uint32_t ifdOffset = 8;
    int declaredCount = -1;  // -1: the real number of entries

    void Put16(std::vector<uint8_t>& out, uint16_t v) const {
        if (bigEndian) out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)});
        else out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)});
    }
    void Put32(std::vector<uint8_t>& out, uint32_t v) const {
        if (bigEndian) out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        else out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    // Type 3 is TIFF's 16-bit SHORT. Returning the writer lets calls be chained; entries are
    // written in the order they were added.
    TiffWriter& Short(uint16_t tag, uint16_t value) {
        entries.push_back({tag, 3, 1, value});
        return *this;
    }
    // Type 5 is TIFF's RATIONAL, two 32-bit numbers. At 8 bytes it doesn't fit in an entry's
    // 4-byte value field, so the entry carries an offset instead.
    TiffWriter& Rational(uint16_t tag, uint32_t numerator, uint32_t denominator) {
        entries.push_back({tag, 5, 1, 0, numerator, denominator});
        return *this;
    }
    // Writes the header, the entries, a zero link and then the fractions. It changes no member, so
    // a test can alter a field of a prepared writer and call it afterwards.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out;
        // The list type is spelled out on both sides because a bare braced list can't be an
        // operand of the conditional operator.
        out.insert(out.end(), bigEndian ? std::initializer_list<uint8_t>{'M', 'M'} : std::initializer_list<uint8_t>{'I', 'I'});
        Put16(out, 42);
        Put32(out, ifdOffset);
        Put16(out, uint16_t(declaredCount >= 0 ? declaredCount : int(entries.size())));
        // Offset of the first fraction, counted from the start of the TIFF block: 8 bytes of
        // header, 2 of count, 12 for each entry and 4 for the link to the next IFD. Three entries
        // give 8 + 2 + 36 + 4 = 50, and a second fraction lands at 58.
        uint32_t extra = uint32_t(8 + 2 + 12 * entries.size() + 4);
        for (const Entry& entry : entries) {
            Put16(out, entry.tag);
            Put16(out, entry.type);
            Put32(out, entry.count);
            // A SHORT sits in the first two bytes of the 4-byte field in either byte order.
            // Writing it with Put32 would put it in the last two bytes of a big-endian file, where
            // a reader would find 0.
            if (entry.type == 3) {
                Put16(out, uint16_t(entry.value));
                Put16(out, 0);
            } else {
                Put32(out, entry.value ? entry.value : extra);
                // Advances even when the entry was given its own offset, because the loop below
                // still writes that entry's fraction. Otherwise the offsets of later fractions
                // would be 8 bytes short.
                extra += 8;
            }
        }
        Put32(out, 0);  // no next IFD
        // Must visit the entries in the same order as the loop above, since that order is what the
        // offsets were handed out by.
        for (const Entry& entry : entries) {
            if (entry.type != 5) continue;
            Put32(out, entry.numerator);
            Put32(out, entry.denominator);
        }
        return out;
    }
};

// TIFF wants an IFD's entries in ascending tag order, and the tests add them in the order given
// here.
constexpr uint16_t kOrientation = 0x0112, kXResolution = 0x011A, kYResolution = 0x011B, kResolutionUnit = 0x0128;

// Distance between two pixels as the largest difference in one channel, with alpha left out. (200,
// 100, 50) against (190, 103, 50) gives 10.
int Difference(Rgba a, Rgba b) {
    return std::max({std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue)});
}

// Row 0 is the top of the picture. There is no bounds check, so callers compare the size first or
// rely on one they know.
Rgba At(const Picture& picture, uint32_t x, uint32_t y) {
    return picture.pixels[size_t(y) * picture.width + x];
}

// 48 x 32: blocks of 16 x 16, red green blue on top, yellow cyan magenta below.
std::vector<uint8_t> BlocksJpeg() {
    Image image;
    // The quads are in blue, green, red order, so {0, 0, 255, 0} is red. The pixel at (40, 20)
    // takes index 1 * 3 + 2 = 5, which is magenta.
    const RgbQuad colours[6] = {{0, 0, 255, 0}, {0, 255, 0, 0},   {255, 0, 0, 0},
                                {0, 255, 255, 0}, {255, 255, 0, 0}, {255, 0, 255, 0}};
    // Blocks of 16 x 16 match the area one coding unit covers when chroma is halved both ways, as
    // the writer does. Each unit is then a flat colour, and samples taken well inside a block stay
    // close to the source.
    EXPECT_TRUE(testing_support::MakeRgbImage(image, 48, 32, [&](uint32_t x, uint32_t y) { return colours[(y / 16) * 3 + x / 16]; }));
    return Encode(image);
}

TEST(JpegReader, ExifOrientationTurnsThePictureUpright) {
    enum Corner { TL, TR, BL, BR };
    // Where the file's top-left (red), top-right (blue) and bottom-left
    // (yellow) corners are seen, by the Orientation tag's definition.
    struct Case {
        uint16_t orientation;
        uint32_t width, height;
        Corner red, blue, yellow;
    };
    // Orientation 6 as an example: the stored picture needs a quarter turn clockwise, so its
    // top-left red goes to the top right, top-right blue to the bottom right and bottom-left
    // yellow to the top left. Values 5 to 8 swap width and height. Three corners are enough to
    // tell all eight cases apart.
    const Case cases[] = {
        {1, 48, 32, TL, TR, BL}, {2, 48, 32, TR, TL, BR}, {3, 48, 32, BR, BL, TR}, {4, 48, 32, BL, BR, TL},
        {5, 32, 48, TL, BL, TR}, {6, 32, 48, TR, BR, TL}, {7, 32, 48, BR, TR, BL}, {8, 32, 48, BL, TL, BR},
    };
    const std::vector<uint8_t> plain = BlocksJpeg();
    // Both byte orders are run because the tag's value sits differently in the entry's field in
    // each.
    for (bool bigEndian : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.orientation) + (bigEndian ? " MM" : " II"));
            TiffWriter tiff;
            tiff.bigEndian = bigEndian;
            tiff.Short(kOrientation, c.orientation);
            Image image;
            ASSERT_TRUE(Decode(WithExif(plain, tiff.Bytes()), image)) << image.LastError();
            // The size has to be right before any corner is sampled, since the sample positions
            // are worked out from the expected width and height.
            ASSERT_EQ(image.Width(), c.width);
            ASSERT_EQ(image.Height(), c.height);
            const Picture picture = testing_support::PictureOf(image);
            const auto corner = [&](Corner where) {
                // Samples lie 4 pixels in from the edges, well clear of the block borders where
                // chroma can bleed. For a width of 48 the right-hand column is 43, and for 32 it
                // is 27.
                const uint32_t x = (where == TL || where == BL) ? 4 : c.width - 5;
                const uint32_t y = (where == TL || where == TR) ? 4 : c.height - 5;
                return At(picture, x, y);
            };
            EXPECT_LE(Difference(corner(c.red), Rgba{255, 0, 0, 255}), 16);
            EXPECT_LE(Difference(corner(c.blue), Rgba{0, 0, 255, 255}), 16);
            EXPECT_LE(Difference(corner(c.yellow), Rgba{255, 255, 0, 255}), 16);
        }
    }
}

// A tagged picture's rows go through its profile as libjpeg hands them out,
// straight in the bitmap or in the strip a turned picture is placed from:
// the bytes of the whole upright bitmap taken through the colour step after.
TEST(JpegReader, ProfileRowsConvertedAsDecodedAreTheWholeBitmapConvertedAfter) {
    // The grey file is listed with a flag because its image is expected to stay 8 bits deep, while
    // the other two give 24.
    const struct {
        const char* fixture;
        bool grey;
    } files[] = {{"adobe-rgb.jpg", false}, {"display-p3-three-chunks.jpg", false}, {"grey-gamma22.jpg", true}};
    for (const auto& file : files) {
        const std::vector<uint8_t> tagged =
            testing_support::ReadBytes(testing_support::SourceDirectory() + "/tests/fixtures/colour/" + file.fixture);
        ASSERT_FALSE(tagged.empty()) << file.fixture;
        // A profile can be split over several APP2 segments and WithoutSegment takes out one at a
        // time, so the removal is repeated until none is left.
        std::vector<uint8_t> untagged = tagged;
        while (!All(ParseSegments(untagged), 0xE2).empty()) untagged = WithoutSegment(untagged, 0xE2);
        // Each chunk: "ICC_PROFILE", its zero, the chunk's number from 1, the count, the bytes.
        const std::vector<Segment> segments = ParseSegments(tagged);
        std::vector<const Segment*> chunks = All(segments, 0xE2);
        // Byte 12 is the chunk number, after the 11 letters and their zero. The profile is joined
        // in number order and doesn't depend on the order of the segments in the file.
        std::sort(chunks.begin(), chunks.end(), [](const Segment* a, const Segment* b) { return a->data[12] < b->data[12]; });
        imaging::ColourSpace colour;
        for (const Segment* chunk : chunks) colour.icc.insert(colour.icc.end(), chunk->data.begin() + 14, chunk->data.end());
        // Orientation 1 needs no turning, while 2 to 8 do, so the loop covers both ways a row can
        // reach the bitmap.
        for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(file.fixture) + ", orientation " + std::to_string(orientation));
            TiffWriter tiff;
            tiff.Short(kOrientation, orientation);
            Image converted, expected;
            ASSERT_TRUE(Decode(WithExif(tagged, tiff.Bytes()), converted)) << converted.LastError();
            ASSERT_TRUE(Decode(WithExif(untagged, tiff.Bytes()), expected)) << expected.LastError();
            // Taken before the conversion below, which changes the image in place. It is needed at
            // the end to show that the profile had an effect.
            const Picture plain = testing_support::PictureOf(expected);
            imaging::ConvertToSrgb(expected, colour, file.grey);
            ASSERT_EQ(converted.BitsPerPixel(), file.grey ? 8 : 24);
            const Picture ours = testing_support::PictureOf(converted);
            // Exact equality, with no tolerance: both images come from the same compressed data,
            // so the point at which colours are converted must make no difference at all.
            EXPECT_EQ(ours.pixels, testing_support::PictureOf(expected).pixels);
            EXPECT_NE(ours.pixels, plain.pixels);  // the profile does change the colours
        }
    }
}

TEST(JpegReader, ResolutionFromExifElseJfifElseDefault) {
    Image source;
    ASSERT_TRUE(testing_support::MakeRgbImage(source, 8, 8, [](uint32_t, uint32_t) { return RgbQuad{9, 9, 9, 0}; }));
    // 200 differs from the 96 of the default and from the EXIF values used below, so the number
    // found tells which source it came from.
    source.SetResolution(200, 200);
    const std::vector<uint8_t> jfif200 = Encode(source);
    const std::vector<uint8_t> bare = WithoutSegment(jfif200, kAPP0);
    ASSERT_TRUE(All(ParseSegments(bare), kAPP0).empty());

    // Returns the writer rather than its bytes so that a test can spoil one field before Bytes()
    // is called. A unit of 0 leaves the ResolutionUnit tag out.
    const auto exif = [](uint32_t x, uint32_t y, int unit, bool bigEndian = false) {
        TiffWriter tiff;
        tiff.bigEndian = bigEndian;
        tiff.Rational(kXResolution, x, 1).Rational(kYResolution, y, 1);
        if (unit) tiff.Short(kResolutionUnit, uint16_t(unit));
        return tiff;
    };
    TiffWriter ifdOutside = exif(300, 300, 2);
    ifdOutside.ifdOffset = 5000;
    TiffWriter rationalOutside = exif(300, 300, 2);
    // Entry 0 is XResolution. A nonzero value replaces the computed offset, so its fraction
    // appears to lie at byte 60000, beyond the segment.
    rationalOutside.entries[0].value = 60000;
    TiffWriter zeroDenominator = exif(300, 300, 2);
    // Entry 1 is YResolution. The horizontal value stays usable, yet the expected result is the
    // JFIF pair for both axes, so one bad fraction rules out the EXIF resolution as a whole.
    zeroDenominator.entries[1].denominator = 0;
    TiffWriter countTooLarge = exif(300, 150, 2);
    // 65535 entries of 12 bytes would take 786420 bytes, more than a segment can hold. The three
    // real entries come first and are still expected to count.
    countTooLarge.declaredCount = 0xFFFF;

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int dpiX, dpiY;
    };
    // Per-centimetre values are multiplied by 2.54 and rounded: 118 gives 299.72, so 300, and 59
    // gives 149.86, so 150. Different numbers for the two axes would show them being swapped.
    const Case cases[] = {
        {"EXIF in inches", WithExif(jfif200, exif(300, 150, 2).Bytes()), 300, 150},
        {"EXIF big-endian", WithExif(jfif200, exif(300, 150, 2, true).Bytes()), 300, 150},
        {"EXIF in centimetres", WithExif(jfif200, exif(118, 59, 3).Bytes()), 300, 150},
        {"EXIF without ResolutionUnit: inches", WithExif(jfif200, exif(72, 72, 0).Bytes()), 72, 72},
        {"EXIF unit 1 is no resolution: JFIF", WithExif(jfif200, exif(300, 300, 1).Bytes()), 200, 200},
        {"EXIF IFD past the segment: JFIF", WithExif(jfif200, ifdOutside.Bytes()), 200, 200},
        {"EXIF rational past the segment: JFIF", WithExif(jfif200, rationalOutside.Bytes()), 200, 200},
        {"EXIF zero denominator: JFIF", WithExif(jfif200, zeroDenominator.Bytes()), 200, 200},
        {"EXIF entry count past the segment: the entries that fit", WithExif(jfif200, countTooLarge.Bytes()), 300, 150},
        {"EXIF truncated to its header: JFIF", WithExif(jfif200, {'I', 'I', 42, 0}), 200, 200},
        {"JFIF only", jfif200, 200, 200},
        {"neither: 96 dpi", bare, 96, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        ASSERT_TRUE(Decode(c.file, image)) << image.LastError();
        EXPECT_EQ(image.settings.xDotsPerInch, c.dpiX);
        EXPECT_EQ(image.settings.yDotsPerInch, c.dpiY);
        // The resolution is kept in two places, the settings and the bitmap header in pixels per
        // metre, and the two have to agree.
        EXPECT_EQ(int32_t(imaging::ReadLe32(image.Dib() + imaging::header::biXPelsPerMeter)),
                  imaging::DotsPerInchToPelsPerMeter(c.dpiX));
        EXPECT_EQ(image.Width(), 8u);
    }
}

// The PPM (P6, maxval 255) that the suite's JPEGs were compressed from.
bool ReadPpm(const std::string& path, Picture& picture) {
    const std::vector<uint8_t> bytes = testing_support::ReadBytes(path);
    // The text header is short, so the first 64 bytes are enough for it, and the minimum keeps a
    // smaller file from being read past its end.
    std::istringstream header(std::string(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64)));
    std::string magic;
    int maxval = 0;
    header >> magic >> picture.width >> picture.height >> maxval;
    // maxval starts at 0, so a header that can't be parsed fails here too. The check for 255 also
    // guarantees one byte per sample in the loop below.
    if (magic != "P6" || maxval != 255) return false;
    // One whitespace byte separates maxval from the samples. For a header of "P6", "227 149" and
    // "255" on three lines, reading stops at 14 and the samples begin at 15.
    const size_t offset = size_t(header.tellg()) + 1;
    const size_t count = size_t(picture.width) * picture.height;
    if (bytes.size() < offset + 3 * count) return false;
    picture.pixels.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = &bytes[offset + 3 * i];
        picture.pixels[i] = Rgba{p[0], p[1], p[2], 255};
    }
    return true;
}

// A file written by libjpeg itself, for the forms this kit's writer never
// makes: progressive, and CMYK with the inks as they are (no Adobe marker).
struct LibjpegFile {
    // The caller must keep these in step with samples: Bytes() reads width x height x components
    // bytes from it and doesn't check its size.
    uint32_t width = 0, height = 0;
    int components = 3;
    J_COLOR_SPACE colourSpace = JCS_RGB;
    bool progressive = false;
    bool arithmetic = false;
    bool scanPerComponent = false;  // sequential, one scan for each component (non-interleaved)
    bool fullChroma = false;        // 4:4:4, no subsampling
    std::vector<uint8_t> samples;  // top-down rows of width x components

    // Starts a new compressor on each call and leaves the settings alone, so one description can
    // be copied, given another flag and written again.
    std::vector<uint8_t> Bytes() const {
        jpeg_compress_struct info{};
        jpeg_error_mgr error{};
        // The error manager has to be in place before jpeg_create_compress, which can already
        // report errors. The standard one ends the process on a fatal error, so there is no
        // failure result to handle here.
        info.err = jpeg_std_error(&error);
        jpeg_create_compress(&info);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        // Starting from a null buffer, libjpeg allocates the memory and enlarges it as needed.
        jpeg_mem_dest(&info, &buffer, &size);
        info.image_width = width;
        info.image_height = height;
        info.input_components = components;
        info.in_color_space = colourSpace;
        // Needs in_color_space to be set already, because it picks the file's colour space from
        // it. It also resets the options, so everything below must come after this call.
        jpeg_set_defaults(&info);
        if (colourSpace == JCS_CMYK) {
            jpeg_set_colorspace(&info, JCS_CMYK);
            // jpeg_set_colorspace switches the Adobe marker on for CMYK, so it has to be switched
            // off afterwards.
            info.write_Adobe_marker = FALSE;
        }
        if (fullChroma) {
            // By default luma has factors of 2 x 2 against 1 x 1 for chroma; equal factors for all
            // components mean that nothing is subsampled.
            for (int c = 0; c < info.num_components; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
        }
        if (progressive) jpeg_simple_progression(&info);
        // Declared outside the branch because libjpeg keeps just the pointer and reads the script
        // until compression ends.
        jpeg_scan_info perComponent[MAX_COMPONENTS] = {};
        if (scanPerComponent) {
            // One component per scan, with all coefficients from 0 to 63 at full precision, which
            // keeps the file sequential.
            for (int c = 0; c < info.num_components; ++c) perComponent[c] = {1, {c}, 0, 63, 0, 0};
            info.scan_info = perComponent;
            info.num_scans = info.num_components;
        }
        info.arith_code = arithmetic ? TRUE : FALSE;
        jpeg_set_quality(&info, 95, TRUE);
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < info.image_height) {
            // JSAMPROW points to non-const samples although the compressor just reads them, hence
            // the cast. next_scanline moves on with each row written, and that ends the loop.
            JSAMPROW row = const_cast<uint8_t*>(samples.data()) + size_t(info.next_scanline) * width * components;
            jpeg_write_scanlines(&info, &row, 1);
        }
        // Writes what is still pending, which for a progressive file is most of the output. buffer
        // and size aren't final before this call.
        jpeg_finish_compress(&info);
        std::vector<uint8_t> file(buffer, buffer + size);
        jpeg_destroy_compress(&info);
        // Destroying the compressor doesn't free the output buffer; it belongs to the caller and
        // came from malloc.
        std::free(buffer);
        return file;
    }
};

// Copies the colours and drops alpha. It returns the description and not the bytes, so that
// callers can still change flags; the truncation test clears progressive to get a baseline file
// from the same pixels.
LibjpegFile ProgressiveFile(const Picture& picture) {
    LibjpegFile file;
    file.width = picture.width;
    file.height = picture.height;
    file.progressive = true;
    for (const Rgba& pixel : picture.pixels) file.samples.insert(file.samples.end(), {pixel.red, pixel.green, pixel.blue});
    return file;
}

// A progressive file keeps all its coefficients at once: 6 bytes a pixel
// at 4:4:4, twice its bitmap. A 16000 x 12000 file needs 1.15 GB of them;
// the 4000 x 3000 one here needs 72 MB, more than libjpeg's working
// allowance, and is read whatever a fixed bound would say. A header that
// declares a large picture still costs only what its data reaches.
TEST(JpegReader, AProgressiveFileGetsTheCoefficientMemoryItsFrameNeeds) {
    LibjpegFile large;
    large.width = 4000;
    large.height = 3000;
    large.progressive = true;
    large.fullChroma = true;
    large.samples.resize(size_t(large.width) * large.height * 3);
    for (size_t i = 0; i < large.samples.size(); ++i) large.samples[i] = uint8_t(i * 7 / 3);
    Picture small;
    small.width = small.height = 16;
    small.pixels.assign(256, Rgba{10, 200, 30, 255});
    std::vector<uint8_t> declaredLarge = ProgressiveFile(small).Bytes();
    for (const Segment& segment : ParseSegments(declaredLarge)) {
        if (segment.marker != kSOF2) continue;
        // The frame's payload starts 4 bytes after the marker with one byte of precision, so
        // height is at offset + 5 and width two bytes further on. 30000 is 0x7530, written as 75
        // 30.
        const size_t at = segment.offset + 5;
        declaredLarge[at] = 30000 >> 8, declaredLarge[at + 1] = 30000 & 0xFF;
        declaredLarge[at + 2] = 30000 >> 8, declaredLarge[at + 3] = 30000 & 0xFF;
    }
    // Shows that the size rule permits this picture, so the refusal below must come from the lack
    // of data and not from the dimensions.
    ASSERT_TRUE(imaging::DimensionsAllowed(30000, 30000, 24));
    const struct {
        const char* what;
        std::vector<uint8_t> file;
        bool accepted;
    } cases[] = {
        {"4000 x 3000, progressive, 4:4:4", large.Bytes(), true},
        {"30000 x 30000 declared, 16 x 16 of data", declaredLarge, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        EXPECT_EQ(Decode(c.file, image), c.accepted) << image.LastError();
        EXPECT_EQ(image.IsValid(), c.accepted);
    }
}

TEST(JpegReader, BaselineProgressiveAndArithmeticFiles) {
    const std::string shared = testing_support::SharedDirectory();
    // The files are shared material that may not be present; the test is then skipped, not failed.
    if (shared.empty()) GTEST_SKIP() << "shared conformance material is absent";
    const std::string suite = shared + "/conformance/jpeg-libjpeg-turbo-testimages/";
    Picture original;
    ASSERT_TRUE(ReadPpm(suite + "testorig.ppm", original));
    const struct {
        const char* what;
        std::vector<uint8_t> file;
        uint8_t frameMarker;
    } cases[] = {
        {"testorig.jpg: baseline", testing_support::ReadBytes(suite + "testorig.jpg"), kSOF0},
        {"testimgari.jpg: arithmetic coding", testing_support::ReadBytes(suite + "testimgari.jpg"), 0xC9},
        {"progressive, by libjpeg from testorig.ppm", ProgressiveFile(original).Bytes(), kSOF2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Confirms that each file really uses the coding it stands for. Without this, a baseline
        // file in the wrong place would pass unnoticed.
        EXPECT_EQ(All(ParseSegments(c.file), c.frameMarker).size(), 1u);
        Image image;
        ASSERT_TRUE(Decode(c.file, image)) << image.LastError();
        EXPECT_EQ(image.BitsPerPixel(), 24);
        EXPECT_FALSE(image.AlphaIsValid());
        const Picture picture = testing_support::PictureOf(image);
        ASSERT_EQ(picture.width, original.width);
        ASSERT_EQ(picture.height, original.height);
        double total = 0;
        // The mean is used because single pixels at sharp edges can be far off after compression,
        // while a wrong colour conversion or a shifted picture raises the average.
        for (size_t i = 0; i < picture.pixels.size(); ++i) total += Difference(picture.pixels[i], original.pixels[i]);
        EXPECT_LT(total / double(picture.pixels.size()), 6.0) << "mean of the largest channel difference";
    }
    Image twelveBit;
    EXPECT_FALSE(Decode(testing_support::ReadBytes(suite + "monkey12.jpg"), twelveBit));
    EXPECT_FALSE(twelveBit.IsValid());
}

TEST(JpegReader, CmykAndYcckBecomeTrueColour) {
    // Four 16-pixel bands: red, green, blue, white.
    const Rgba bands[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    LibjpegFile plainCmyk;
    plainCmyk.width = 64;
    plainCmyk.height = 16;
    plainCmyk.components = 4;
    plainCmyk.colourSpace = JCS_CMYK;
    // Here 255 is full ink. Red is no cyan with full magenta and yellow, and white is no ink at
    // all.
    const uint8_t bandInks[4][4] = {{0, 255, 255, 0}, {255, 0, 255, 0}, {255, 255, 0, 0}, {0, 0, 0, 0}};
    for (int i = 0; i < 64 * 16; ++i) {
        // i % 64 is the column and dividing it by 16 gives the band, so all rows are alike. For i
        // = 100 the column is 36 and the band 2, which is blue.
        plainCmyk.samples.insert(plainCmyk.samples.end(), bandInks[i % 64 / 16], bandInks[i % 64 / 16] + 4);
    }

    std::vector<uint8_t> adobeYcck;
    const std::string shared = testing_support::SourceDirectory() + "/tests/fixtures/jpeg/cmyk-bands.jpg";
    adobeYcck = testing_support::ReadBytes(shared);
    ASSERT_FALSE(adobeYcck.empty());
    const struct {
        const char* what;
        std::vector<uint8_t> file;
    } cases[] = {
        {"Adobe YCCK, inverted inks (ImageMagick)", adobeYcck},
        {"plain CMYK without Adobe marker", plainCmyk.Bytes()},
    };
    // The two files store their inks the opposite way round, yet both must give the same four
    // colours. Treating one like the other would turn white into black.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        ASSERT_TRUE(Decode(c.file, image)) << image.LastError();
        EXPECT_EQ(image.BitsPerPixel(), 24);
        ASSERT_EQ(image.Width(), 64u);
        const Picture picture = testing_support::PictureOf(image);
        // Each band is sampled at its centre, x = 8, 24, 40 and 56, away from the colour changes.
        for (int band = 0; band < 4; ++band) EXPECT_LE(Difference(At(picture, band * 16 + 8, 8), bands[band]), 24) << band;
    }
}

TEST(JpegReader, RefusesWhatLibjpegGivesUpOn) {
    Image source;
    ASSERT_TRUE(testing_support::MakeRgbImage(source, 32, 32, [](uint32_t x, uint32_t y) {
        return RgbQuad{uint8_t(x * 8), uint8_t(y * 8), 100, 0};
    }));
    const std::vector<uint8_t> good = Encode(source);
    std::vector<uint8_t> garbage = {0xFF, 0xD8, 0xFF, 0x12, 0x34, 0x56, 0x78, 0x9A};
    // Ends before the first scan, so there is no picture data to decode.
    std::vector<uint8_t> headerOnly(good.begin(), good.begin() + 40);
    std::vector<uint8_t> huge = good;
    for (const Segment& segment : ParseSegments(good)) {
        if (segment.marker != kSOF0) continue;
        // SOF0: precision, height, width; 65535 x 65535 x 24 bits is past the depth rule.
        for (size_t i = 1; i <= 4; ++i) huge[segment.offset + 4 + i] = 0xFF;
    }
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"signature, then garbage", garbage},
        {"cut inside the header", headerOnly},
        {"size past the depth rule", huge},
        {"SOI only", {0xFF, 0xD8, 0xFF}},
        {"not a JPEG", {'G', 'I', 'F', '8', '9', 'a'}},
    };
    for (const auto& c : cases) {
        Image image;
        EXPECT_FALSE(Decode(c.bytes, image)) << c.what;
        // The return value isn't enough: a refused file must not leave a partly filled image
        // either.
        EXPECT_FALSE(image.IsValid()) << c.what;
    }
}

// libjpeg carries on past the end of the data as if an EOI had come, and
// would hand over the missing rows grey; such a file is damaged, not whole.
TEST(JpegReader, RefusesAFileWhoseDataEndsBeforeItsLastScan) {
    // Noise compresses badly, which makes the scans long. Cutting 200 bytes, or half the file,
    // then removes real picture data and not just a few closing bytes.
    Picture noise;
    noise.width = noise.height = 256;
    uint32_t state = 7;
    for (size_t i = 0; i < 256 * 256; ++i) {
        // A fixed seed gives the same file on every run, and unsigned overflow wraps by
        // definition. The colours come from the upper bytes because the low bits of such a
        // generator repeat quickly.
        state = state * 1103515245 + 12345;
        noise.pixels.push_back(Rgba{uint8_t(state >> 24), uint8_t(state >> 16), uint8_t(state >> 8), 255});
    }
    LibjpegFile baseline = ProgressiveFile(noise);
    baseline.progressive = false;
    const std::vector<uint8_t> whole = baseline.Bytes();
    const std::vector<uint8_t> progressive = ProgressiveFile(noise).Bytes();
    // variant carries its flags from one file to the next, so the order of these steps matters:
    // arithmetic, then progressive added to it, then a fresh copy of baseline with a scan per
    // component, then arithmetic added to that.
    LibjpegFile variant = baseline;
    variant.arithmetic = true;
    const std::vector<uint8_t> arithmetic = variant.Bytes();
    variant.progressive = true;
    const std::vector<uint8_t> arithmeticProgressive = variant.Bytes();
    variant = baseline;
    variant.scanPerComponent = true;
    const std::vector<uint8_t> scanPerComponent = variant.Bytes();
    variant.arithmetic = true;
    const std::vector<uint8_t> arithmeticScanPerComponent = variant.Bytes();
    const std::vector<uint8_t> endOfImage = {0xFF, 0xD9};
    // Keeps the first size bytes and adds tail. size must not exceed the file's length, or resize
    // would pad it with zeros.
    auto cut = [](std::vector<uint8_t> file, size_t size, const std::vector<uint8_t>& tail = {}) {
        file.resize(size);
        file.insert(file.end(), tail.begin(), tail.end());
        return file;
    };
    // The header of a 20000 x 20000 picture in front of a few bytes of scan.
    std::vector<uint8_t> large = cut(whole, ParseSegments(whole).back().offset + 40);
    for (const Segment& segment : ParseSegments(large)) {
        if (segment.marker != kSOF0) continue;
        const size_t at = segment.offset + 5;
        large[at] = 20000 >> 8, large[at + 1] = 20000 & 0xFF, large[at + 2] = 20000 >> 8, large[at + 3] = 20000 & 0xFF;
    }
    // The headers and the first SOS segment, and none of its data.
    auto headersOnly = [](const std::vector<uint8_t>& file) {
        const std::vector<Segment> segments = ParseSegments(file);
        // The last parsed segment is the first SOS, because parsing stops there. Its end, offset +
        // 4 + data.size(), is where the entropy-coded data begins.
        const Segment& scan = segments.back();
        EXPECT_EQ(scan.marker, kSOS);
        return std::vector<uint8_t>(file.begin(), file.begin() + scan.offset + 4 + scan.data.size());
    };
    // Where the n-th scan (from 1) begins: FF DA stands only as a marker,
    // since entropy data stuffs every FF.
    auto scanStart = [](const std::vector<uint8_t>& file, int n) {
        // seen goes up just when both marker bytes match, since the conditions are evaluated from
        // left to right.
        for (size_t at = 0, seen = 0; at + 1 < file.size(); ++at) {
            if (file[at] == 0xFF && file[at + 1] == kSOS && int(++seen) == n) return at;
        }
        // Reached when the file has fewer than n scans. A cut at 0 then gives an empty file. The
        // cast keeps the return type the same as at, as the deduced return type requires.
        return size_t(0);
    };
    // A 16 x 16 arithmetic-coded file whose SOF9 says 8000 x 8000, ending after its SOS.
    LibjpegFile tiny;
    tiny.width = tiny.height = 16;
    tiny.arithmetic = true;
    tiny.samples.assign(16 * 16 * 3, 128);
    std::vector<uint8_t> arithmeticLarge = headersOnly(tiny.Bytes());
    for (const Segment& segment : ParseSegments(arithmeticLarge)) {
        if (segment.marker != 0xC9) continue;
        const size_t at = segment.offset + 5;
        arithmeticLarge[at] = 8000 >> 8, arithmeticLarge[at + 1] = 8000 & 0xFF;
        arithmeticLarge[at + 2] = 8000 >> 8, arithmeticLarge[at + 3] = 8000 & 0xFF;
    }
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        // A file counts as whole when the data of all its scans is there, so losing just the two
        // bytes of EOI is accepted. Ending exactly at a scan's start is the subtle case: no scan
        // is broken off, but later ones are absent. For the last-scan cut in arithmetic
        // progressive data, scan 10 is the final one in libjpeg's script for YCbCr, and the cut
        // falls halfway through it.
        bool accepted;
    } cases[] = {
        {"the whole baseline file", whole, true},
        {"the whole progressive file", progressive, true},
        {"baseline without its EOI: every scan whole", cut(whole, whole.size() - 2), true},
        {"progressive without its EOI: every scan whole", cut(progressive, progressive.size() - 2), true},
        {"progressive ending where its third scan would begin", cut(progressive, scanStart(progressive, 3)), false},
        {"baseline cut in the middle of its scan (JWRN_JPEG_EOF)", cut(whole, whole.size() / 2), false},
        {"baseline cut, then an EOI (JWRN_HIT_MARKER)", cut(whole, whole.size() / 2, endOfImage), false},
        {"baseline without its last 200 bytes", cut(whole, whole.size() - 200), false},
        {"progressive cut in its last scan", cut(progressive, progressive.size() - 200), false},
        {"progressive cut after its first scans", cut(progressive, progressive.size() / 3), false},
        {"20000 x 20000 header with 40 bytes of scan", large, false},
        {"arithmetic: the whole baseline file", arithmetic, true},
        {"arithmetic: baseline without its EOI", cut(arithmetic, arithmetic.size() - 2), true},
        {"arithmetic: baseline headers and SOS, no scan data", headersOnly(arithmetic), false},
        {"arithmetic: baseline cut in the middle of its scan", cut(arithmetic, arithmetic.size() / 2), false},
        {"arithmetic: the whole progressive file", arithmeticProgressive, true},
        {"arithmetic: progressive without its EOI", cut(arithmeticProgressive, arithmeticProgressive.size() - 2),
         true},
        {"arithmetic: progressive cut in its last scan",
         cut(arithmeticProgressive, (scanStart(arithmeticProgressive, 10) + arithmeticProgressive.size()) / 2), false},
        {"arithmetic: progressive ending where its third scan would begin",
         cut(arithmeticProgressive, scanStart(arithmeticProgressive, 3)), false},
        {"arithmetic: 8000 x 8000 headers and SOS, no scan data", arithmeticLarge, false},
        {"a scan per component: the whole file", scanPerComponent, true},
        {"a scan per component: without its EOI", cut(scanPerComponent, scanPerComponent.size() - 2), true},
        {"a scan per component: ending where its third scan would begin",
         cut(scanPerComponent, scanStart(scanPerComponent, 3)), false},
        {"a scan per component: cut in its last scan", cut(scanPerComponent, scanPerComponent.size() - 200), false},
        {"arithmetic, a scan per component: without its EOI",
         cut(arithmeticScanPerComponent, arithmeticScanPerComponent.size() - 2), true},
        {"arithmetic, a scan per component: ending where its third scan would begin",
         cut(arithmeticScanPerComponent, scanStart(arithmeticScanPerComponent, 3)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        // LastError() is printed if the outcome differs, which helps when a file that should be
        // accepted is refused.
        EXPECT_EQ(Decode(c.bytes, image), c.accepted) << image.LastError();
        EXPECT_EQ(image.IsValid(), c.accepted);
    }
}

// Damage anywhere in a file: the reader either decodes a whole image or
// refuses without one, and never reads outside the file (the sanitizer build).
TEST(JpegReader, SurvivesTruncationAndFlippedBytes) {
    std::vector<uint8_t> file = BlocksJpeg();
    TiffWriter tiff;
    // Orientation 6 sends the damaged files through the turning code as well, and the fractions
    // give the EXIF parser offsets that a flipped byte can spoil.
    tiff.Short(kOrientation, 6).Rational(kXResolution, 300, 1).Rational(kYResolution, 300, 1);
    file = WithExif(file, tiff.Bytes());
    // A step of 7 keeps the run short and still reaches the EXIF block, the tables, the frame
    // header and the scan. At 0 the truncated file is empty.
    for (size_t at = 0; at < file.size(); at += 7) {
        for (const bool truncate : {true, false}) {
            std::vector<uint8_t> damaged = file;
            if (truncate) damaged.resize(at);
            else damaged[at] ^= 0xA5;
            Image image;
            const bool accepted = Decode(damaged, image);
            // Damage isn't required to be noticed, since a flipped byte may still decode to a
            // picture with other colours. What must hold is that the return value and the image's
            // state agree.
            EXPECT_EQ(accepted, image.IsValid()) << at;
        }
    }
}

// libjpeg's standard tables (ITU T.81 Annex K), in natural order.
constexpr uint8_t kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint8_t kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                      24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Entry i is the row-by-row index of the i-th coefficient in file order. Entry 2 is 8, the first
// coefficient of the second row. Quantisation tables are stored in this order, while the two
// tables above are row by row.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Quality 90 scales the tables to 20 % (libjpeg's rule: 200 - 2 x quality).
void ExpectQuality90(const std::vector<uint8_t>& dqt, size_t at, const uint8_t (&standard)[64]) {
    // at points to the byte holding a table's precision and number, and 64 values follow, 65 bytes
    // in all. A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_GE(dqt.size(), at + 65);
    EXPECT_EQ(dqt[at] >> 4, 0) << "8-bit table";
    for (int i = 0; i < 64; ++i) {
        // Rounded integer scaling: 16 gives (320 + 50) / 100 = 3 and 99 gives 20. The lower limit
        // of 1 follows libjpeg, where a zero divisor isn't allowed; the smallest entry here, 10,
        // gives 2.
        const int expected = std::max(1, (standard[kZigzag[i]] * 20 + 50) / 100);
        EXPECT_EQ(dqt[at + 1 + i], expected) << i;
    }
}

TEST(JpegWriter, HeadersOfTrueColourAndGreyFiles) {
    Image colour;
    ASSERT_TRUE(testing_support::MakeRgbImage(colour, 40, 24, [](uint32_t x, uint32_t y) {
        return RgbQuad{uint8_t(x * 6), uint8_t(y * 10), uint8_t(x + y), 0};
    }));
    // Unequal values show whether the axes are swapped in the file. The grey image below is given
    // no resolution and is expected to be written with 96.
    colour.SetResolution(300, 150);
    Image grey;
    ASSERT_TRUE(grey.Create(40, 24, 8));
    grey.SetGrayPalette();
    for (uint32_t y = 0; y < 24; ++y) {
        for (uint32_t x = 0; x < 40; ++x) grey.TopDownRow(y)[x] = uint8_t(x * 6);
    }

    struct Case {
        const char* what;
        // A reference, so the table uses the images above without copying them.
        Image& image;
        int components;
        std::vector<uint8_t> sampling;  // per component, horizontal << 4 | vertical
        int dpiX, dpiY;
    };
    const Case cases[] = {
        {"24-bit: YCbCr, chroma 2 x 2", colour, 3, {0x22, 0x11, 0x11}, 300, 150},
        {"grey ramp: one component", grey, 1, {0x11}, 96, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> file = Encode(c.image);
        const auto segments = ParseSegments(file);
        ASSERT_FALSE(segments.empty());
        EXPECT_EQ(segments[0].marker, kAPP0);
        const std::vector<uint8_t>& jfif = segments[0].data;
        ASSERT_GE(jfif.size(), 12u);
        // The length is passed so that the closing zero is part of the comparison; a plain literal
        // would end before it.
        EXPECT_EQ(std::string(jfif.begin(), jfif.begin() + 5), std::string("JFIF\0", 5));
        EXPECT_EQ(jfif[7], 1) << "density unit: dots per inch";
        // After the identifier come two version bytes, the unit at 7, and then the horizontal and
        // vertical density as big-endian pairs. 300 is stored as 01 2C.
        EXPECT_EQ(jfif[8] << 8 | jfif[9], c.dpiX);
        EXPECT_EQ(jfif[10] << 8 | jfif[11], c.dpiY);
        EXPECT_TRUE(All(segments, kAPP1).empty()) << "no EXIF";
        EXPECT_TRUE(All(segments, kSOF2).empty()) << "not progressive";

        const auto frames = All(segments, kSOF0);
        ASSERT_EQ(frames.size(), 1u) << "baseline";
        // The payload is precision, height, width and number of components, then three bytes for
        // each component: its number, sampling factors and table. The sampling byte of component i
        // is therefore at 6 + 3 * i + 1.
        const std::vector<uint8_t>& sof = frames[0]->data;
        EXPECT_EQ(sof[0], 8);
        EXPECT_EQ(sof[1] << 8 | sof[2], 24);
        EXPECT_EQ(sof[3] << 8 | sof[4], 40);
        ASSERT_EQ(sof[5], c.components);
        for (int i = 0; i < c.components; ++i) EXPECT_EQ(sof[6 + 3 * i + 1], c.sampling[i]) << "component " << i;

        // libjpeg writes one DQT per table.
        const auto tables = All(segments, kDQT);
        ASSERT_EQ(tables.size(), size_t(c.components == 3 ? 2 : 1));
        ExpectQuality90(tables[0]->data, 0, kLuminance);
        if (c.components == 3) ExpectQuality90(tables[1]->data, 0, kChrominance);

        // Standard Huffman tables: the luminance DC table's code counts.
        const auto huffman = All(segments, kDHT);
        ASSERT_FALSE(huffman.empty());
        // Number of codes of each length from 1 to 16 bits, 12 in total, one for each DC size
        // category. A table optimised for the picture would in general have other counts.
        const std::vector<uint8_t> standardDcCounts = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
        // The first byte holds the table's class and number; zero means DC table 0. The 16 counts
        // follow it.
        EXPECT_EQ(huffman[0]->data[0], 0x00);
        EXPECT_EQ(std::vector<uint8_t>(huffman[0]->data.begin() + 1, huffman[0]->data.begin() + 17), standardDcCounts);

        Image back;
        ASSERT_TRUE(Decode(file, back));
        EXPECT_EQ(back.BitsPerPixel(), c.components == 3 ? 24 : 8);
        if (c.components == 1) {
            EXPECT_TRUE(back.IsGrayScale());
        }
        const Picture want = testing_support::PictureOf(c.image), got = testing_support::PictureOf(back);
        // Both sources are smooth gradients without wrap-around, so compression errors stay small.
        // ASSERT stops at the first bad pixel and avoids a report for each of the 960.
        for (size_t i = 0; i < want.pixels.size(); ++i) ASSERT_LE(Difference(got.pixels[i], want.pixels[i]), 12) << i;
    }
}

TEST(JpegWriter, DropsExifAndIgnoresAlpha) {
    TiffWriter tiff;
    tiff.Short(kOrientation, 1).Rational(kXResolution, 300, 1).Rational(kYResolution, 300, 1);
    Image image;
    ASSERT_TRUE(Decode(WithExif(BlocksJpeg(), tiff.Bytes()), image));
    // Encoded before alpha is added, so that it can serve as the reference for the last
    // comparison.
    const std::vector<uint8_t> withoutAlpha = Encode(image);
    EXPECT_TRUE(All(ParseSegments(withoutAlpha), kAPP1).empty());
    ASSERT_TRUE(image.AlphaCreate());
    // Varied values, wrapping at 256, so that any use of alpha by the writer would change the
    // compressed bytes.
    for (size_t i = 0; i < size_t(image.Width()) * image.Height(); ++i) image.Alpha()[i] = uint8_t(i);
    EXPECT_EQ(Encode(image), withoutAlpha);
}

TEST(JpegWriter, PaletteImages) {
    struct Case {
        const char* what;
        int bits;
        // True when palette entry i is the grey level i itself. A 4-bit ramp then runs from 0 to
        // 15 and not up to 255.
        bool greyRamp;
        bool accepted;
    };
    const Case cases[] = {
        {"8-bit grey ramp", 8, true, true},   {"4-bit grey ramp", 4, true, true},
        {"1-bit grey ramp", 1, true, true},   {"8-bit colour palette", 8, false, false},
        {"1-bit black and white", 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        ASSERT_TRUE(image.Create(32, 16, c.bits));
        // Makes the left half index 0, and gives the |= steps below clear bits to work on.
        image.ZeroPixels();
        const uint32_t entries = image.PaletteEntries();
        for (uint32_t i = 0; i < entries; ++i) {
            // Without a ramp, the levels are spread over 0 to 255 and green falls as red and blue
            // rise, so entry 0 is {0, 255, 0} and the entries aren't grey.
            const uint8_t level = c.greyRamp ? uint8_t(i) : uint8_t(i * 255 / (entries - 1));
            image.Palette()[i] = RgbQuad{level, c.greyRamp ? level : uint8_t(255 - level), level, 0};
        }
        // The right half is the highest index.
        for (uint32_t y = 0; y < 16; ++y) {
            uint8_t* row = image.TopDownRow(y);
            for (uint32_t x = 16; x < 32; ++x) {
                // Below 8 bits several pixels share a byte, the leftmost in the highest bits.
                // Pixel 17 is the low half of byte 8 at 4 bits, and the 0x40 bit of byte 2 at 1
                // bit.
                if (c.bits == 8) row[x] = 255;
                else if (c.bits == 4) row[x / 2] |= uint8_t(0x0F << ((x & 1) ? 0 : 4));
                else row[x / 8] |= uint8_t(0x80 >> (x % 8));
            }
        }
        imaging::MemorySink sink;
        // Write is called directly because Encode would report the expected refusals as failures.
        ASSERT_EQ(imaging::jpeg::Write(image, sink), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(image.LastError(), "JPEG 只能保存为RGB或灰度图像");
            continue;
        }
        Image back;
        ASSERT_TRUE(Decode(sink.bytes, back));
        ASSERT_EQ(back.BitsPerPixel(), 8);
        // The samples are the indices: 0 on the left, the highest index on the right.
        const int highest = int(entries - 1);
        // Both columns lie well inside flat 8 x 8 blocks, as the change at x = 16 falls on a block
        // border, so a tolerance of 1 is enough.
        EXPECT_LE(std::abs(back.TopDownRow(8)[4] - 0), 1);
        EXPECT_LE(std::abs(back.TopDownRow(8)[28] - highest), 1);
    }
}

TEST(JpegWriter, FailsWhenTheSinkFails) {
    Image image;
    ASSERT_TRUE(testing_support::MakeRgbImage(image, 256, 256, [](uint32_t x, uint32_t y) {
        return RgbQuad{uint8_t(x * y), uint8_t(x ^ y), uint8_t(y), 0};
    }));
    // The last limit fails only the final block, written when the file ends.
    const size_t full = Encode(image).size();
    // The limits make the sink fail on the first write, early in the file, in the middle, and one
    // byte before the end. An error must be reported wherever it happens.
    for (size_t limit : {size_t(0), size_t(100), full / 2, full - 1}) {
        imaging::MemorySink sink;
        sink.limit = limit;
        EXPECT_FALSE(imaging::jpeg::Write(image, sink)) << limit;
    }
}

// A final newline doesn't produce an extra empty line, so the number of lines can be compared
// directly with the number of files. Empty output gives an empty list.
std::vector<std::string> ResultLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(JpegConversion, CorpusPngsBecomeJpegsAndAColourPaletteIsRefused) {
    SKIP_ON_WINDOWS("the driver runs from a POSIX shell here; the Windows driver is checked by tools/windows-test");
    const std::string shared = testing_support::SharedDirectory();
    if (shared.empty()) GTEST_SKIP() << "shared corpus is absent";
    testing_support::TemporaryFolder out;
    const std::string target = "--target JPG --out " + testing_support::ShellQuote(out.path());
    std::string arguments = target;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(shared + "/corpus/main")) {
        // The comparison is case-sensitive, and the iterator doesn't enter subfolders. Files that
        // are skipped aren't counted either, which keeps files equal to the number of paths
        // passed.
        if (entry.path().extension() != ".png") continue;
        arguments += " " + testing_support::ShellQuote(entry.path().string());
        ++files;
    }
    std::string output;
    EXPECT_EQ(testing_support::RunCli(arguments, output), 0);
    const auto lines = ResultLines(output);
    EXPECT_EQ(int(lines.size()), files);
    // rfind with position 0 looks for a match at the start of the line and nowhere else, so it
    // works as a prefix test.
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("成功\t", 0), 0u) << line;
    for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
        Image image;
        EXPECT_TRUE(Decode(testing_support::ReadBytes(entry.path().string()), image)) << entry.path();
    }

    testing_support::TemporaryFolder refused;
    const std::string palette = shared + "/corpus/main/pal8-kodim01.bmp";
    // The exit status is 0 even though the one file is refused; the failure is reported in its
    // result line.
    EXPECT_EQ(testing_support::RunCli("--target JPG --out " + testing_support::ShellQuote(refused.path()) + " " +
                                          testing_support::ShellQuote(palette),
                                      output),
              0);
    EXPECT_EQ(ResultLines(output), std::vector<std::string>{"失败\t" + palette});
    EXPECT_TRUE(std::filesystem::is_empty(refused.path())) << "no file is left behind";
}

}  // namespace

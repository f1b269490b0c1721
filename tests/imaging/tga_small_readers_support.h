// Shared by the tests of the small readers (TGA, PCX, WBMP, PGX, PNM, Sun
// raster, MIF): the picture their fixtures were made from, ImageMagick as a
// second opinion, and the damage sweep.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/byte_source.h"
#include "imaging/image.h"
#include "imaging/image_object.h"
#include "support/test_support.h"

namespace small_readers {

using testing_support::Picture;
using testing_support::Rgba;
using Reader = bool (*)(imaging::ByteSource, imaging::Image&);

inline std::string Fixture(const std::string& format, const std::string& name) {
    return testing_support::SourceDirectory() + "/tests/fixtures/" + format + "/" + name;
}

inline imaging::ByteSource SourceOf(const std::vector<uint8_t>& bytes) {
    return imaging::ByteSource{bytes.data(), bytes.size()};
}

// The 7 x 3 picture most fixtures were made from (src.ppm in the READMEs):
// two rows of seven colours shifted by one, then black and white alternating.
inline Rgba SourceColour(uint32_t x, uint32_t y) {
    static const Rgba kColours[7] = {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},  {255, 255, 0, 255},
                                     {0, 255, 255, 255}, {255, 0, 255, 255}, {128, 64, 32, 255}};
    if (y < 2) return kColours[(x + y) % 7];
    return x % 2 ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255};
}
// The alpha of src.pam, by column.
inline uint8_t SourceAlpha(uint32_t x) {
    static const uint8_t kAlpha[7] = {255, 0, 128, 64, 255, 32, 200};
    return kAlpha[x];
}
// The 7 x 3 grey picture (src.pgm).
inline uint8_t SourceGrey(uint32_t x, uint32_t y) {
    return static_cast<uint8_t>((x * 40 + y * 20) % 256);
}
// The 11 x 3 bilevel picture (src.pbm): black where (x + y) % 3 == 0.
inline bool SourceBlack(uint32_t x, uint32_t y) {
    return (x + y) % 3 == 0;
}

// The 17 x 16 picture of many colours (many.ppm in the READMEs).
inline Rgba GradientColour(uint32_t x, uint32_t y) {
    return Rgba{uint8_t((x * 15) & 255), uint8_t((y * 16) & 255), uint8_t((x * 7 + y * 9) & 255), 255};
}

enum class Expected { kColour, kColourAlpha, kGrey, kBilevel, kGradient, kNone };

inline Picture ExpectedPicture(Expected kind) {
    Picture picture;
    picture.width = kind == Expected::kBilevel ? 11 : kind == Expected::kGradient ? 17 : 7;
    picture.height = kind == Expected::kGradient ? 16 : 3;
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) {
            Rgba colour = SourceColour(x, y);
            if (kind == Expected::kColourAlpha) colour.alpha = SourceAlpha(x);
            if (kind == Expected::kGrey) {
                const uint8_t level = SourceGrey(x, y);
                colour = Rgba{level, level, level, 255};
            }
            if (kind == Expected::kBilevel) {
                colour = SourceBlack(x, y) ? Rgba{0, 0, 0, 255} : Rgba{255, 255, 255, 255};
            }
            if (kind == Expected::kGradient) colour = GradientColour(x, y);
            picture.pixels.push_back(colour);
        }
    }
    return picture;
}

// Largest difference between two pictures of the same size, over the colour
// channels and (when `withAlpha`) alpha; 256 when the sizes differ.
inline int Difference(const Picture& a, const Picture& b, bool withAlpha = true) {
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const Rgba& p = a.pixels[i];
        const Rgba& q = b.pixels[i];
        worst = std::max({worst, std::abs(p.red - q.red), std::abs(p.green - q.green), std::abs(p.blue - q.blue)});
        if (withAlpha) worst = std::max(worst, std::abs(p.alpha - q.alpha));
    }
    return worst;
}

inline bool HaveImageMagick() {
#ifdef _WIN32
    return false;
#endif
    static const bool present = std::system("command -v convert >/dev/null 2>&1") == 0;
    return present;
}

// ImageMagick's reading of `path`, as 8-bit RGBA.
inline bool MagickPicture(const std::string& path, const std::string& coder, Picture& picture) {
    testing_support::TemporaryFolder folder;
    const std::string out = folder.File("magick.pam");
    const std::string command = "convert " + testing_support::ShellQuote(coder + path) +
                                " -auto-orient -depth 8 -alpha on -type TrueColorAlpha " + testing_support::ShellQuote("pam:" + out) +
                                " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
    return testing_support::ReadPam(out, picture);
}

// Cuts `bytes` at many lengths and damages single bytes; the reader must
// refuse or produce a consistent image, never fault (the sanitizer build
// checks the memory accesses). Cuts shorter than `mustRefuseBelow` must be
// refused.
inline void DamageSweep(const std::vector<uint8_t>& bytes, Reader read, size_t mustRefuseBelow) {
    auto consistent = [](const imaging::Image& image) {
        return image.IsValid() && image.Width() > 0 && image.Height() > 0 &&
               image.DibSize() >= imaging::kInfoHeaderSize + image.PixelBytes();
    };
    const size_t step = bytes.size() > 600 ? bytes.size() / 300 : 1;
    for (size_t length = 0; length < bytes.size(); length += step) {
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        imaging::Image image;
        const bool accepted = read(SourceOf(cut), image);
        if (accepted) {
            EXPECT_TRUE(consistent(image)) << "cut at " << length;
        }
        if (length < mustRefuseBelow) {
            EXPECT_FALSE(accepted) << "cut at " << length;
        }
    }
    const uint8_t damage[] = {0x00, 0xFF, 0x80, 0x7F};
    for (size_t at = 0; at < bytes.size(); at += step) {
        for (const uint8_t value : damage) {
            std::vector<uint8_t> damaged = bytes;
            damaged[at] = static_cast<uint8_t>(value == 0x7F ? damaged[at] ^ 0x7F : value);
            imaging::Image image;
            if (read(SourceOf(damaged), image)) {
                EXPECT_TRUE(consistent(image)) << "byte " << at << " set to " << int(value);
            }
            imaging::Image detected;
            imaging::DecodeBytes(damaged.data(), damaged.size(), detected);
        }
    }
}

// A fixture, what it must decode to, and who must read it when detected.
struct Case {
    const char* file;
    int bitsPerPixel;
    bool alpha;
    Expected picture;      // kNone: compare with ImageMagick only
    bool askImageMagick;   // ImageMagick's reading agrees (checked when present)
};

// Decodes every case with `read`, checks depth, alpha and pixels, and checks
// that detection gives the file to the reader with `formatCode`.
inline void CheckCases(const std::string& format, const std::vector<Case>& cases, Reader read,
                       int32_t formatCode, const std::string& magickCoder = "") {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = Fixture(format, c.file);
        const std::vector<uint8_t> bytes = testing_support::ReadBytes(path);
        ASSERT_FALSE(bytes.empty());
        imaging::Image image;
        ASSERT_TRUE(read(SourceOf(bytes), image)) << image.LastError();
        EXPECT_EQ(image.BitsPerPixel(), c.bitsPerPixel);
        EXPECT_EQ(image.AlphaIsValid(), c.alpha);
        const Picture ours = testing_support::PictureOf(image);
        if (c.picture != Expected::kNone) {
            EXPECT_EQ(Difference(ours, ExpectedPicture(c.picture)), 0);
        }
        if (c.askImageMagick && HaveImageMagick()) {
            Picture theirs;
            if (MagickPicture(path, magickCoder, theirs)) {
                EXPECT_LE(Difference(ours, theirs, c.alpha), 1);
            } else {
                ADD_FAILURE() << "ImageMagick could not read it";
            }
        }
        imaging::Image detected;
        ASSERT_TRUE(imaging::DecodeBytes(bytes.data(), bytes.size(), detected));
        EXPECT_EQ(detected.settings.formatCode, formatCode);
    }
}

}  // namespace small_readers

// Helpers shared by the tests: temporary folders, files, PAM references and
// the location of the conformance material beside the project.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imaging/byte_source.h"
#include "imaging/image.h"

// Marks a test that needs what the Windows build leaves out (a POSIX shell,
// symbolic links the test can make, ImageMagick), with the reason.
#ifdef _WIN32
#define SKIP_ON_WINDOWS(reason) GTEST_SKIP() << (reason)
#else
#define SKIP_ON_WINDOWS(reason) static_cast<void>(0)
#endif

namespace testing_support {

// A fresh folder removed with everything in it at the end of the test.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteText(const std::string& path, const std::string& text);
bool Exists(const std::string& path);

// ../shared beside the project, or empty when it is not there.
std::string SharedDirectory();
std::string SourceDirectory();

// tests/fixtures/tiff/bilevel-jbig.tif (one 37 x 23 strip) with one 32-bit
// field of its strip's JBIG header (BIH) set: 4 is XD, 8 is YD.
std::vector<uint8_t> JbigFixtureWithHeaderField(size_t field, uint32_t value);

// An 8-bit RGBA PAM (P7, TUPLTYPE RGB_ALPHA or RGB).
struct Rgba {
    uint8_t red, green, blue, alpha;
    bool operator==(const Rgba&) const = default;
};
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<Rgba> pixels;  // top-down
};
bool ReadPam(const std::string& path, Picture& picture);
// The colours of an image as it would be shown, top-down, alpha from its layer (255 without one).
Picture PictureOf(const imaging::Image& image);

// ImageMagick, when installed, as an independent decoder: the first frame or
// page of `path` as 8-bit RGBA.
bool HaveImageMagick();
bool MagickPicture(const std::string& path, Picture& picture);
// True in a build under AddressSanitizer or ThreadSanitizer, whose allocators
// reserve far more address space than they use and keep freed memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// How far `work`, run in a child process, raised the peak of resident memory,
// in bytes; -1 where that cannot be measured (Windows) or the child failed.
int64_t PeakMemoryGrowth(const std::function<void()>& work);
// The same with the child's address space limited to `addressLimit` bytes
// more than it has mapped when it starts, so that work that ends the
// process on a failed allocation fails the measurement (-1) instead of
// taking the machine's memory.
int64_t PeakMemoryGrowthWithin(const std::function<void()>& work, uint64_t addressLimit);
// How much more memory is resident after `work`, run in a child process,
// than before it, in bytes; -1 where that cannot be measured (Windows) or
// the child failed.
int64_t ResidentMemoryGrowth(const std::function<void()>& work);
// The same, with `warmUp` run first in the child, unmeasured: the pages of
// the libraries' code a fork has not yet touched then count neither.
int64_t ResidentMemoryGrowth(const std::function<void()>& warmUp, const std::function<void()>& work);
// Standard output of a shell command.
std::string CaptureCommand(const std::string& command);

// A damage sweep: `read` over `original` cut to every `cutStep`-th length,
// then over `rounds` copies with `changes` bytes changed (past the first
// `keep`). Each copy must decode or be refused, and a refusal leaves no bitmap;
// the sanitizer build watches for faults on the way.
struct DamageSweep {
    size_t cutStep = 1;
    int rounds = 100;
    int changes = 3;
    size_t keep = 0;
    uint32_t seed = 1;
};
void ExpectDamagedCopiesHandled(const std::vector<uint8_t>& original, const DamageSweep& sweep,
                                bool (*read)(imaging::ByteSource, imaging::Image&));

// Sets the palette index of pixel (x, y), y counted from the top, at 1, 4 or 8 bits.
void SetPixelIndex(imaging::Image& image, uint32_t x, uint32_t y, unsigned index);

// Builds a 24-bit image from a function of (x, y) giving blue, green, red.
template <typename Colour>
bool MakeRgbImage(imaging::Image& image, uint32_t width, uint32_t height, Colour colour) {
    if (!image.Create(width, height, 24)) return false;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = image.TopDownRow(y);
        for (uint32_t x = 0; x < width; ++x) {
            const imaging::RgbQuad c = colour(x, y);
            row[3 * x] = c.blue;
            row[3 * x + 1] = c.green;
            row[3 * x + 2] = c.red;
        }
    }
    return true;
}

// Runs imgbatch-cli with `arguments` (already shell-quoted); returns its exit
// code and puts its standard output in `output`.
int RunCli(const std::string& arguments, std::string& output);
std::string ShellQuote(const std::string& text);

}  // namespace testing_support

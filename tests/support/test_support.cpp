/*
 * Gives the tests their shared tools: temporary folders, whole-file reading and writing, pictures
 * in one form, memory measurement, damaged input and command runs. ReadPam, PictureOf and
 * MagickPicture all fill a Picture from the top row down, red first, so that pictures of different
 * origin can be compared pixel by pixel. The memory functions go through GrowthInChild, which
 * forks, measures before and after the work and sends the difference back through a pipe. On
 * Windows the measurements and command runs do nothing and return -1, false or an empty string.
 */
#include "support/test_support.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#ifdef _WIN32
#include <random>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testing_support {

TemporaryFolder::TemporaryFolder() {
#ifdef _WIN32
    std::random_device random;
    // create_directory gives false for a name that already exists, so another run's folder is not
    // taken over; a new number is tried, up to 100 times. If all fail, path_ stays empty.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const auto candidate = std::filesystem::temp_directory_path() / ("imgbatch-test-" + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) path_ = candidate.string();
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "imgbatch-test-XXXXXX").string();
    // mkdtemp writes the final name over the six X's, so it needs the string's own writable bytes.
    if (mkdtemp(pattern.data())) path_ = pattern;
#endif
}

TemporaryFolder::~TemporaryFolder() {
    // Errors are collected and dropped, since an exception leaving a destructor would end the test
    // program.
    std::error_code ignored;
    if (!path_.empty()) {
        // Tests may leave folders without write permission.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        // The iterator enters a folder only when it moves on, so a locked folder gets its
        // permissions back before its content is read.
        for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::remove_all(path_, ignored);
    }
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Puts `value` big-endian at byte `field` of the strip's header. A field above 16 is refused
// because its four bytes would run past the 20 of the header; that, or a fixture that is missing
// or too short, gives an empty vector.
std::vector<uint8_t> JbigFixtureWithHeaderField(size_t field, uint32_t value) {
    std::vector<uint8_t> bytes = ReadBytes(SourceDirectory() + "/tests/fixtures/tiff/bilevel-jbig.tif");
    // The strip starts at byte 8 with its 20-byte header; FillOrder 1 strips
    // are stored with their bits reversed.
    constexpr size_t kStrip = 8;
    if (bytes.size() < kStrip + 20 || field > 16) return {};
    for (int i = 0; i < 4; ++i) {
        uint8_t byte = uint8_t(value >> (24 - 8 * i)), reversed = 0;
        // Bit 0 goes to bit 7 and so on: 0x06 is stored as 0x60.
        for (int bit = 0; bit < 8; ++bit) reversed |= uint8_t(((byte >> bit) & 1) << (7 - bit));
        bytes[kStrip + field + size_t(i)] = reversed;
    }
    return bytes;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const std::string& path, const std::string& text) {
    // Binary mode keeps Windows from writing "\n" as two bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool Exists(const std::string& path) {
    std::error_code ignored;
    // Looks at the link itself, so a link whose target is gone still exists.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::string SharedDirectory() {
    const std::string shared = IMGBATCH_SHARED_DIR;
    return std::filesystem::is_directory(shared) ? shared : std::string();
}

std::string SourceDirectory() {
    return IMGBATCH_SOURCE_DIR;
}

// On false, `picture` may already have a new width and height, but its pixels are untouched.
bool ReadPam(const std::string& path, Picture& picture) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    std::string headerText(bytes.begin(), bytes.end());
    const size_t end = headerText.find("ENDHDR\n");
    if (headerText.rfind("P7\n", 0) != 0 || end == std::string::npos) return false;
    std::istringstream header(headerText.substr(3, end - 3));
    std::string key;
    int depth = 0, maxval = 0;
    // The rest of the line is skipped for other keys, so their values are not taken for keys.
    while (header >> key) {
        if (key == "WIDTH") header >> picture.width;
        else if (key == "HEIGHT") header >> picture.height;
        else if (key == "DEPTH") header >> depth;
        else if (key == "MAXVAL") header >> maxval;
        else header.ignore(1 << 20, '\n');
    }
    if (maxval != 255 || (depth != 3 && depth != 4)) return false;
    // The pixels start right after "ENDHDR\n", which is 7 bytes long.
    const size_t offset = end + 7;
    const size_t count = size_t(picture.width) * picture.height;
    // Checked before the resize, so that a header naming a huge size does not allocate for pixels
    // the file lacks.
    if (bytes.size() < offset + count * depth) return false;
    picture.pixels.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = bytes.data() + offset + i * depth;
        picture.pixels[i] = Rgba{p[0], p[1], p[2], depth == 4 ? p[3] : uint8_t(255)};
    }
    return true;
}

Picture PictureOf(const imaging::Image& image) {
    Picture picture;
    picture.width = image.Width();
    picture.height = image.Height();
    picture.pixels.resize(size_t(picture.width) * picture.height);
    const int bits = image.BitsPerPixel();
    const imaging::RgbQuad* palette = image.Palette();
    for (uint32_t y = 0; y < picture.height; ++y) {
        const uint8_t* row = image.TopDownRow(y);
        // The alpha values are stored from the bottom row up, while TopDownRow counts from the
        // top: with height 3, y = 0 takes alpha row 2.
        const uint32_t storedY = picture.height - 1 - y;
        for (uint32_t x = 0; x < picture.width; ++x) {
            Rgba colour{};
            if (bits == 24) {
                // Pixels are stored blue, green, red.
                colour = Rgba{row[3 * x + 2], row[3 * x + 1], row[3 * x], 255};
            } else {
                // The leftmost pixel sits in the highest bits: with 4 bits x = 0 is the upper half
                // of byte 0, and with 1 bit x = 10 is bit 5 of byte 1. Any depth other than 24, 8
                // or 4 is read as 1 bit.
                uint32_t index = 0;
                if (bits == 8) index = row[x];
                else if (bits == 4) index = (x & 1) ? row[x / 2] & 0x0F : row[x / 2] >> 4;
                else index = (row[x / 8] >> (7 - x % 8)) & 1;
                const imaging::RgbQuad entry = palette[index];
                colour = Rgba{entry.red, entry.green, entry.blue, 255};
            }
            if (image.AlphaIsValid()) colour.alpha = image.Alpha()[size_t(storedY) * picture.width + x];
            picture.pixels[size_t(y) * picture.width + x] = colour;
        }
    }
    return picture;
}

#ifndef _WIN32
namespace {

// Resident bytes of this process now, from /proc/self/statm; -1 without it.
int64_t ResidentBytes() {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return -1;
    long long size = 0, resident = -1;
    const bool read = std::fscanf(statm, "%lld %lld", &size, &resident) == 2;
    std::fclose(statm);
    // statm counts pages: 1000 pages of 4096 bytes are 4096000 bytes.
    return read ? int64_t(resident) * sysconf(_SC_PAGESIZE) : -1;
}

// The peak of resident bytes so far; a forked child's starts at what it has
// resident when it is made.
int64_t PeakResidentBytes() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
    // Linux gives ru_maxrss in units of 1024 bytes.
    return int64_t(usage.ru_maxrss) * 1024;
}

// The bytes of address space the process has mapped; -1 when unknown.
int64_t AddressBytes() {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return -1;
    long long size = -1;
    const bool read = std::fscanf(statm, "%lld", &size) == 1;
    std::fclose(statm);
    return read ? int64_t(size) * sysconf(_SC_PAGESIZE) : -1;
}

// How far `measure` grows across `work`, both run in a forked child so that
// nothing the test process did before counts; -1 when the child fails.
// `addressLimit`: the child may map at most this many bytes more than it
// has when it starts (0: no limit). `warmUp` runs in the child before the
// first measure.

int64_t GrowthInChild(const std::function<void()>& work, int64_t (*measure)(), uint64_t addressLimit = 0,
                      const std::function<void()>& warmUp = {}) {
    int channel[2];
    if (pipe(channel) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) return -1;
    // `work` runs on the child's copy of the memory, so variables it sets and test failures it
    // records do not reach the parent.
    if (child == 0) {
        if (warmUp) warmUp();
        if (addressLimit > 0) {
            const int64_t mapped = AddressBytes();
            // The limit covers what is mapped already: with 300 MB mapped and 100 MB allowed it is
            // 400 MB. A failed reading of -1 is caught before the limit is set.
            const rlimit limit{rlim_t(mapped) + addressLimit, rlim_t(mapped) + addressLimit};
            if (mapped < 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(1);
        }
        const int64_t before = measure();
        work();
        const int64_t after = measure();
        // Resident memory can shrink, so a negative growth is a real result and INT64_MIN marks a
        // failed measurement instead.
        const int64_t grown = before < 0 || after < 0 ? INT64_MIN : after - before;
        const ssize_t written = write(channel[1], &grown, sizeof grown);
        // _exit skips the exit handlers and does not flush output buffers copied from the parent,
        // which would print their text twice.
        _exit(written == sizeof grown && grown != INT64_MIN ? 0 : 1);
    }
    // Without this the parent would hold a write end itself, and the read below would wait forever
    // if the child died before writing.
    close(channel[1]);
    int64_t grown = -1;
    if (read(channel[0], &grown, sizeof grown) != sizeof grown) grown = -1;
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A child that crashed or reported failure gives -1. Since -1 can also be a growth, it is not
    // a mark of failure alone.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? grown : -1;
}

}  // namespace
#endif

int64_t PeakMemoryGrowth(const std::function<void()>& work) {
#ifdef _WIN32
    (void)work;
    return -1;
#else
    // The peak also counts memory that `work` has freed again; ResidentMemoryGrowth sees only what
    // is still resident at the end.
    return GrowthInChild(work, PeakResidentBytes);
#endif
}

int64_t PeakMemoryGrowthWithin(const std::function<void()>& work, uint64_t addressLimit) {
#ifdef _WIN32
    (void)work;
    (void)addressLimit;
    return -1;
#else
    return GrowthInChild(work, PeakResidentBytes, addressLimit);
#endif
}

int64_t ResidentMemoryGrowth(const std::function<void()>& work) {
#ifdef _WIN32
    (void)work;
    return -1;
#else
    return GrowthInChild(work, ResidentBytes);
#endif
}

int64_t ResidentMemoryGrowth(const std::function<void()>& warmUp, const std::function<void()>& work) {
#ifdef _WIN32
    (void)warmUp;
    (void)work;
    return -1;
#else
    // The order turns round here: warmUp comes first for the caller but last for GrowthInChild.
    return GrowthInChild(work, ResidentBytes, 0, warmUp);
#endif
}

// The exit status is dropped, so a command that fails silently and one with nothing to print both
// give an empty string.
std::string CaptureCommand(const std::string& command) {
    std::string output;
#ifdef _WIN32
    return output;
#endif
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[65536];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    pclose(pipe);
    return output;
}

bool HaveImageMagick() {
#ifdef _WIN32
    return false;
#endif
    // Looked up once per process; the status is 0 only when both programs are found.
    static const bool have =
        std::system("command -v convert >/dev/null 2>&1 && command -v identify >/dev/null 2>&1") == 0;
    return have;
}

// ImageMagick prints the size on a first line, then the pixels.
bool MagickPicture(const std::string& path, Picture& picture) {
    // "[0]" takes the first image of a file with several, and is quoted with the path so that the
    // shell does not read it as a pattern.
    const std::string output = CaptureCommand("convert " + ShellQuote(path + "[0]") +
                                              " -depth 8 -print '%w %h\\n' rgba:- 2>/dev/null");
    const size_t newline = output.find('\n');
    if (newline == std::string::npos) return false;
    std::istringstream size(output.substr(0, newline));
    if (!(size >> picture.width >> picture.height)) return false;
    const size_t count = size_t(picture.width) * picture.height;
    // The length must fit exactly: a 2 by 2 picture needs 16 bytes after the newline.
    if (output.size() - newline - 1 != count * 4) return false;
    picture.pixels.resize(count);
    const auto* bytes = reinterpret_cast<const uint8_t*>(output.data()) + newline + 1;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = bytes + 4 * i;
        picture.pixels[i] = Rgba{p[0], p[1], p[2], p[3]};
    }
    return true;
}

void ExpectDamagedCopiesHandled(const std::vector<uint8_t>& original, const DamageSweep& sweep,
                                bool (*read)(imaging::ByteSource, imaging::Image&)) {
    // `keep` must be below the size, or the remainder taken further down would divide by zero.
    // cutStep must be above 0 for the loop to end.
    ASSERT_GT(original.size(), sweep.keep);
    for (size_t cut = 0; cut < original.size(); cut += sweep.cutStep) {
        imaging::Image image;
        // A damaged copy may still be read; what is required is that a refusal leaves no valid
        // image behind.
        if (!read({original.data(), cut}, image)) {
            EXPECT_FALSE(image.IsValid()) << "cut at " << cut;
        }
    }
    uint32_t seed = sweep.seed;
    for (int round = 0; round < sweep.rounds; ++round) {
        std::vector<uint8_t> damaged = original;
        for (int change = 0; change < sweep.changes; ++change) {
            // A fixed sequence from the seed, so a reported round has the same damage on every
            // run.
            seed = seed * 1103515245 + 12345;
            // The first `keep` bytes stay whole, and the mask is 1 to 255, never 0, so each change
            // really alters its byte.
            damaged[sweep.keep + (seed >> 8) % (damaged.size() - sweep.keep)] ^= uint8_t(1 + (seed >> 24) % 255);
        }
        imaging::Image image;
        if (!read({damaged.data(), damaged.size()}, image)) {
            EXPECT_FALSE(image.IsValid()) << "round " << round;
        }
    }
}

void SetPixelIndex(imaging::Image& image, uint32_t x, uint32_t y, unsigned index) {
    uint8_t* row = image.TopDownRow(y);
    switch (image.BitsPerPixel()) {
        // Clears the pixel's bit and then sets it, leaving its neighbours alone: x = 10 touches
        // mask 0x20 of byte 1.
        case 1: row[x / 8] = uint8_t((row[x / 8] & ~(0x80 >> x % 8)) | (index & 1) << (7 - x % 8)); break;
        case 4: {
            const int shift = (x & 1) ? 0 : 4;
            row[x / 2] = uint8_t((row[x / 2] & ~(0x0F << shift)) | (index & 0x0F) << shift);
            break;
        }
        default: row[x] = uint8_t(index);
    }
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

int RunCli(const std::string& arguments, std::string& output) {
#ifdef _WIN32
    // The callers skip on Windows: their arguments are quoted for a POSIX shell.
    output.clear();
    static_cast<void>(arguments);
    return -1;
#else
    // Only the program's path is quoted here; `arguments` reaches the shell as given, so callers
    // quote their own paths.
    const std::string command = ShellQuote(IMGBATCH_CLI) + " " + arguments + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::array<char, 4096> buffer{};
    output.clear();
    size_t got = 0;
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), got);
    const int status = pclose(pipe);
    // A program ended by a signal has no exit code and gives -1, as does a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

}  // namespace testing_support

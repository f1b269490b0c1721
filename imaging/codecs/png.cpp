#include "imaging/codecs/png.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <png.h>
#include <zlib.h>

#include <vector>

#include "imaging/codecs/png_deflate.h"
#include "imaging/colour/image_colour.h"

// libpng reports a fatal error through our error function, which longjmps to
// the setjmp in png_jmpbuf. Every setjmp sits in a function that owns nothing
// but plain data (ReadJob, WriteJob and the plans beside them); the structs
// are destroyed by guards one frame further out, which the jump never crosses.

namespace imaging::png {

namespace {

constexpr size_t kSignatureSize = 8;
// PNG's own bound on a width or height (2^31 - 1). libpng's smaller default
// (1,000,000) holds for reading and writing alike; it is lifted for both so
// that the depth rule alone decides what size is too large.
constexpr png_uint_32 kLargestSide = 0x7FFFFFFF;
// The transparency index is swapped into entry 0 and fewer than this many
// pixels are scanned for the highest used palette index.
constexpr uint64_t kPaletteScanPixels = 65536;

void LiftSideLimits(png_structp png) {
    png_set_user_limits(png, kLargestSide, kLargestSide);
}

struct ErrorText {
    char message[256];
};

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    auto* error = static_cast<ErrorText*>(png_get_error_ptr(png));
    std::snprintf(error->message, sizeof error->message, "%s", message ? message : "");
    png_longjmp(png, 1);
}

void IgnoreWarning(png_structp, png_const_charp) {}

// Of the ancillary chunks the reader needs only tRNS (which libpng always
// handles) and pHYs. The others are skipped unread: libpng sizes the buffer
// of a compressed chunk (iCCP, zTXt, iTXt) by the lengths the chunk declares,
// and clears it, so a file of a hundred bytes declaring a profile of hundreds
// of megabytes would cost that much memory and time for a profile nobody uses.
void SkipUnusedChunks(png_structp png) {
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static const png_byte kPhys[] = {'p', 'H', 'Y', 's', 0};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kPhys, 1);
}

// A larger profile is taken as none; real ones are a few kilobytes, the
// largest (printer profiles with big tables) a few megabytes.
constexpr size_t kMostProfileBytes = size_t(4) << 20;

uint32_t ReadBe32(const uint8_t* at) {
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

// The profile of an iCCP chunk, inflated here rather than by libpng, which
// skips the chunk (see SkipUnusedChunks): its output is bounded by
// kMostProfileBytes whatever the chunk declares, and its work by the chunk's
// own bytes. An sRGB chunk means sRGB: no profile. Only the chunks before the
// image data count; a damaged chunk (its CRC) or profile is no profile.
std::vector<uint8_t> IccProfileOf(const uint8_t* data, size_t size) {
    size_t at = kSignatureSize;
    while (size - at >= 12) {
        const uint32_t length = ReadBe32(data + at);
        const uint8_t* type = data + at + 4;
        if (length > size - at - 12) return {};
        const uint8_t* body = type + 4;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return {};
        if (std::memcmp(type, "sRGB", 4) == 0) return {};
        if (std::memcmp(type, "iCCP", 4) == 0) {
            if (crc32(0, type, uInt(length + 4)) != ReadBe32(body + length)) return {};
            // A name of 1 to 79 bytes, its zero, the compression method (0).
            const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(body, 0, length < 80 ? length : 80));
            if (!zero || zero == body || size_t(zero - body) + 2 > length || zero[1] != 0) return {};
            const uint8_t* compressed = zero + 2;
            const size_t compressedSize = length - size_t(compressed - body);
            z_stream stream{};
            if (inflateInit(&stream) != Z_OK) return {};
            std::vector<uint8_t> profile;
            int status = Z_OK;
            stream.next_in = const_cast<Bytef*>(compressed);
            stream.avail_in = uInt(compressedSize);
            while (status == Z_OK) {
                if (profile.size() >= kMostProfileBytes) break;
                const size_t room = std::min<size_t>(kMostProfileBytes - profile.size(), 65536);
                const size_t had = profile.size();
                profile.resize(had + room);
                stream.next_out = profile.data() + had;
                stream.avail_out = uInt(room);
                status = inflate(&stream, Z_NO_FLUSH);
                profile.resize(had + (room - stream.avail_out));
                if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
            }
            inflateEnd(&stream);
            if (status != Z_STREAM_END) return {};
            return profile;
        }
        at += size_t(length) + 12;
    }
    return {};
}

// 16-bit samples are brought to 8 bits as png_set_scale_16 does, rounding.
inline uint8_t Scale16(unsigned value) {
    return static_cast<uint8_t>((value * 255 + 32895) >> 16);
}

// ---- reading ---------------------------------------------------------------

struct ReadJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ErrorText error{};
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t offset = 0;

    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0, passes = 1;
    png_color palette[256]{};
    int paletteEntries = 0;
    png_byte trans[256]{};
    int transCount = 0;
    png_color_16 transColor{};
    bool hasPhys = false;
    png_uint_32 physX = 0, physY = 0;
    int physUnit = 0;
    size_t rowBytes = 0;  // one decoded row, after the transformations
};

struct ReadGuard {
    ReadJob& job;
    ~ReadGuard() { png_destroy_read_struct(&job.png, job.info ? &job.info : nullptr, nullptr); }
};

void ReadData(png_structp png, png_bytep out, size_t count) {
    auto* job = static_cast<ReadJob*>(png_get_io_ptr(png));
    if (count > job->size - job->offset) png_error(png, "unexpected end of file");
    std::memcpy(out, job->data + job->offset, count);
    job->offset += count;
}

bool ReadHeader(ReadJob& job) {
    if (setjmp(png_jmpbuf(job.png))) return false;
    png_structp png = job.png;
    png_set_read_fn(png, &job, ReadData);
    LiftSideLimits(png);
    SkipUnusedChunks(png);
    png_read_info(png, job.info);
    png_get_IHDR(png, job.info, &job.width, &job.height, &job.bitDepth, &job.colorType, &job.interlace, nullptr,
                 nullptr);
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, job.info, &palette, &entries) && palette) {
        job.paletteEntries = entries < 256 ? entries : 256;
        std::memcpy(job.palette, palette, sizeof(png_color) * job.paletteEntries);
    }
    png_bytep trans = nullptr;
    int transCount = 0;
    png_color_16p transColor = nullptr;
    if (png_get_tRNS(png, job.info, &trans, &transCount, &transColor)) {
        if (job.colorType == PNG_COLOR_TYPE_PALETTE && trans) {
            job.transCount = transCount < 256 ? transCount : 256;
            std::memcpy(job.trans, trans, job.transCount);
        } else if (transColor) {
            job.transCount = 1;
            job.transColor = *transColor;
        }
    }
    int unit = 0;
    if (png_get_pHYs(png, job.info, &job.physX, &job.physY, &unit)) {
        job.hasPhys = true;
        job.physUnit = unit;
    }
    return true;
}

// libpng allocates and clears its row buffers here, so this runs only after
// the declared size has passed the depth rule.
bool StartRows(ReadJob& job) {
    if (setjmp(png_jmpbuf(job.png))) return false;
    png_structp png = job.png;
    if (job.bitDepth == 16) png_set_scale_16(png);
    if (job.colorType == PNG_COLOR_TYPE_RGB || job.colorType == PNG_COLOR_TYPE_RGB_ALPHA) png_set_bgr(png);
    job.passes = png_set_interlace_handling(png);
    png_read_update_info(png, job.info);
    job.rowBytes = png_get_rowbytes(png, job.info);
    return true;
}

// How a decoded row becomes bitmap pixels.
enum class RowKind {
    Direct,       // the decoded row is the bitmap row (palette 1/4/8, grey 1/4/8/16, RGB)
    TwoToFour,    // 2-bit samples widened to 4-bit indices
    GreyAlpha,    // grey and alpha pairs split into the bitmap and the alpha layer
    ColourAlpha,  // BGRA split into the bitmap and the alpha layer
};

struct RowPlan {
    Image* image = nullptr;
    RowKind kind = RowKind::Direct;
    bool grey = false;  // TwoToFour: spread the four grey levels over the 16-level ramp
    int passes = 1;
    // Rows decoded outside the bitmap: one row, or every row of an interlaced
    // file, since each pass adds pixels to what the earlier passes left.
    uint8_t* scratch = nullptr;
    size_t scratchStride = 0;
    bool wholeImage = false;
};

void ConvertRow(const RowPlan& plan, const uint8_t* in, uint32_t y) {
    Image& image = *plan.image;
    const uint32_t width = image.Width();
    uint8_t* out = image.TopDownRow(y);
    uint8_t* alpha = image.AlphaIsValid() ? image.Alpha() + size_t(image.Height() - 1 - y) * width : nullptr;
    switch (plan.kind) {
        case RowKind::Direct:
            break;
        case RowKind::TwoToFour: {
            const unsigned factor = plan.grey ? 5 : 1;  // 85 = 5 x 17: level v of 4 is level 5v of 16
            for (uint32_t x = 0; x < width; x += 2) {
                const unsigned first = (in[x >> 2] >> (6 - 2 * (x & 3))) & 3;
                const unsigned second = x + 1 < width ? (in[(x + 1) >> 2] >> (6 - 2 * ((x + 1) & 3))) & 3 : 0;
                out[x >> 1] = static_cast<uint8_t>((first * factor) << 4 | (second * factor));
            }
            break;
        }
        case RowKind::GreyAlpha:
            for (uint32_t x = 0; x < width; ++x) {
                out[x] = in[2 * x];
                alpha[x] = in[2 * x + 1];
            }
            break;
        case RowKind::ColourAlpha:
            for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                alpha[x] = in[3];
            }
            break;
    }
}

bool ReadRows(ReadJob& job, const RowPlan& plan) {
    if (setjmp(png_jmpbuf(job.png))) return false;
    Image& image = *plan.image;
    const uint32_t height = image.Height();
    for (int pass = 0; pass < plan.passes; ++pass) {
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t* row = plan.kind == RowKind::Direct ? image.TopDownRow(y)
                           : plan.wholeImage            ? plan.scratch + plan.scratchStride * y
                                                        : plan.scratch;
            png_read_row(job.png, row, nullptr);
            if (plan.kind != RowKind::Direct && !plan.wholeImage) ConvertRow(plan, row, y);
        }
    }
    if (plan.wholeImage) {
        for (uint32_t y = 0; y < height; ++y) ConvertRow(plan, plan.scratch + plan.scratchStride * y, y);
    }
    // The chunks after the image data are read too, so that a damaged tail
    // (a bad CRC, a missing IEND) refuses the file.
    png_read_end(job.png, nullptr);
    return true;
}

// Bits past the last pixel of a row are whatever the file's filter left;
// cleared so that the same picture always makes the same bytes.
void ClearTrailingBits(Image& image) {
    const int bits = image.BitsPerPixel();
    const unsigned used = unsigned((uint64_t(image.Width()) * bits) % 8);
    if (bits >= 8 || used == 0) return;
    const size_t last = size_t((uint64_t(image.Width()) * bits) / 8);
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - used));
    for (uint32_t y = 0; y < image.Height(); ++y) image.StoredRow(y)[last] &= mask;
}

int ClampDotsPerInch(double value) {
    if (!(value >= 1)) return 0;
    return value > 1e6 ? 1000000 : static_cast<int>(value + 0.5);
}

// pHYs in pixels per metre is kept as it is in the header; a pHYs without a
// unit is taken as dots per inch.
void TakeResolution(const ReadJob& job, Image& image) {
    if (job.hasPhys && job.physX > 0 && job.physY > 0) {
        if (job.physUnit == PNG_RESOLUTION_METER) {
            const auto x = static_cast<int32_t>(job.physX > 0x7FFFFFFF ? 0x7FFFFFFF : job.physX);
            const auto y = static_cast<int32_t>(job.physY > 0x7FFFFFFF ? 0x7FFFFFFF : job.physY);
            image.SetPelsPerMeter(x, y);
            image.settings.xDotsPerInch = PelsPerMeterToDotsPerInch(x);
            image.settings.yDotsPerInch = PelsPerMeterToDotsPerInch(y);
            return;
        }
        const int x = ClampDotsPerInch(job.physX), y = ClampDotsPerInch(job.physY);
        if (x && y) {
            image.SetResolution(x, y);
            return;
        }
    }
    image.SetResolution(kDefaultDotsPerInch, kDefaultDotsPerInch);
}

// The palette, the grey ramps and the transparency that tRNS gives.
void TakePaletteAndTransparency(const ReadJob& job, Image& image) {
    ImageSettings& settings = image.settings;
    const bool sixteen = job.bitDepth == 16;
    switch (job.colorType) {
        case PNG_COLOR_TYPE_PALETTE: {
            RgbQuad* palette = image.Palette();
            const uint32_t entries = image.PaletteEntries();
            for (uint32_t i = 0; i < entries && i < uint32_t(job.paletteEntries); ++i) {
                palette[i] = RgbQuad{job.palette[i].blue, job.palette[i].green, job.palette[i].red, 0};
            }
            if (job.transCount == 1 && job.trans[0] == 0) {
                settings.transparencyIndex = 0;
            } else if (job.transCount > 0) {
                for (uint32_t i = 0; i < entries; ++i) {
                    palette[i].reserved = i < uint32_t(job.transCount) ? job.trans[i] : 255;
                }
                settings.paletteHasAlpha = true;
            }
            break;
        }
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            image.SetGrayPalette();
            if (job.colorType == PNG_COLOR_TYPE_GRAY && job.transCount) {
                // A tRNS grey level names the ramp entry that is transparent.
                const unsigned level = job.transColor.gray & ((1u << job.bitDepth) - 1);
                settings.transparencyIndex = sixteen ? Scale16(level) : job.bitDepth == 2 ? int(level * 5) : int(level);
            }
            break;
        case PNG_COLOR_TYPE_RGB:
            if (job.transCount) {
                const auto channel = [&](unsigned value) {
                    return sixteen ? Scale16(value) : static_cast<uint8_t>(value & 0xFF);
                };
                settings.transparencyIndex = 0;
                settings.transparentColor = RgbQuad{channel(job.transColor.blue), channel(job.transColor.green),
                                                    channel(job.transColor.red), 0};
            }
            break;
        default:
            break;
    }
}

bool Decode(ByteSource source, Image& image) {
    if (source.size < kSignatureSize || png_sig_cmp(source.data, 0, kSignatureSize) != 0) {
        return image.Fail("PNG: 不是 PNG 文件");
    }
    ReadJob job;
    job.data = source.data;
    job.size = source.size;
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job.error, OnError, IgnoreWarning);
    if (!job.png) return image.Fail("内存不足");
    ReadGuard guard{job};
    job.info = png_create_info_struct(job.png);
    if (!job.info) return image.Fail("内存不足");
    auto refuse = [&](const char* what) {
        std::string text = std::string("PNG: ") + what;
        if (job.error.message[0]) text += std::string(": ") + job.error.message;
        return image.Fail(text);
    };
    if (!ReadHeader(job)) return refuse("文件头无效");

    RowPlan plan;
    int bitsPerPixel = 24;
    switch (job.colorType) {
        case PNG_COLOR_TYPE_PALETTE:
        case PNG_COLOR_TYPE_GRAY:
            bitsPerPixel = job.bitDepth > 8 ? 8 : job.bitDepth;
            if (job.bitDepth == 2) {
                plan.kind = RowKind::TwoToFour;
                plan.grey = job.colorType == PNG_COLOR_TYPE_GRAY;
            }
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            bitsPerPixel = 8;
            plan.kind = RowKind::GreyAlpha;
            break;
        case PNG_COLOR_TYPE_RGB:
            break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            plan.kind = RowKind::ColourAlpha;
            break;
        default:
            return image.Fail("PNG: 未知的颜色类型");
    }
    if (!DimensionsAllowed(job.width, job.height, bitsPerPixel)) return image.Fail("PNG: 图像尺寸无效或过大");
    if (!StartRows(job)) return refuse("文件头无效");
    plan.passes = job.passes;

    std::unique_ptr<uint8_t[]> scratch;
    if (plan.kind != RowKind::Direct) {
        plan.wholeImage = job.passes > 1;
        plan.scratchStride = job.rowBytes;
        const uint64_t rows = plan.wholeImage ? job.height : 1;
        const uint64_t bytes = uint64_t(job.rowBytes) * rows;
        if (bytes > SIZE_MAX) return image.Fail("内存不足");
        scratch.reset(new (std::nothrow) uint8_t[size_t(bytes)]);
        if (!scratch) return image.Fail("内存不足");
        plan.scratch = scratch.get();
    } else if (job.rowBytes > RowStride(job.width, bitsPerPixel)) {
        return image.Fail("PNG: 行长度不符");
    }
    if (!image.Create(job.width, job.height, bitsPerPixel)) return false;
    if (plan.kind == RowKind::GreyAlpha || plan.kind == RowKind::ColourAlpha) {
        // ConvertRow writes every alpha byte of the rows it is given.
        if (!image.AlphaAllocate()) {
            image.FreeBitmap();
            return false;
        }
    }
    plan.image = &image;
    if (!ReadRows(job, plan)) {
        image.FreeBitmap();
        return refuse("图像数据损坏");
    }
    ClearTrailingBits(image);
    TakePaletteAndTransparency(job, image);
    ColourSpace colour;
    colour.icc = IccProfileOf(source.data, source.size);
    if (!ColourStepUsable(colour, "PNG", image)) {
        image.FreeBitmap();
        return false;
    }
    ConvertToSrgb(image, colour,
                  job.colorType == PNG_COLOR_TYPE_GRAY || job.colorType == PNG_COLOR_TYPE_GRAY_ALPHA);
    TakeResolution(job, image);
    image.settings.formatCode = IMAGE_FORMAT_PNG;
    return true;
}

// ---- writing ---------------------------------------------------------------

struct WriteJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ErrorText error{};
    ByteSink* sink = nullptr;
};

struct WriteGuard {
    WriteJob& job;
    ~WriteGuard() { png_destroy_write_struct(&job.png, job.info ? &job.info : nullptr); }
};

// A sink may allocate; nothing thrown may travel through libpng's frames.
bool PutBytes(ByteSink& sink, const uint8_t* bytes, size_t count) {
    try {
        return sink.Write(bytes, count);
    } catch (...) {
        return false;
    }
}

void WriteData(png_structp png, png_bytep data, size_t count) {
    auto* job = static_cast<WriteJob*>(png_get_io_ptr(png));
    if (!PutBytes(*job->sink, data, count)) png_error(png, "write failed");
}

void FlushData(png_structp) {}

struct WritePlan {
    const Image* image = nullptr;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    png_color palette[256]{};
    int paletteEntries = 0;
    png_byte trans[256]{};
    int transCount = 0;
    png_color_16 background{};
    png_uint_32 physX = 0, physY = 0;
    // Palette images: the transparency index that trades places with entry 0.
    int swapIndex = -1;
    // A palette image with an alpha layer is written through its palette as
    // grey+alpha or RGBA rows, since PLTE and tRNS can only give alpha per entry.
    bool expandPalette = false;
    // RGBA rows: alpha from the layer and/or 0 at the transparent colour.
    bool transparentColour = false;
    RgbQuad colour{};
};

// Index `swapIndex` and index 0 exchanged, as the palette was.
inline unsigned Swapped(unsigned index, unsigned swapIndex) {
    return index == swapIndex ? 0 : index == 0 ? swapIndex : index;
}

inline unsigned IndexAt(const uint8_t* row, uint32_t x, int bits) {
    if (bits == 8) return row[x];
    if (bits == 4) return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

void SwapRow(const uint8_t* in, uint8_t* out, uint32_t width, int bits, unsigned swapIndex) {
    const size_t bytes = size_t((uint64_t(width) * bits + 7) / 8);
    std::memset(out, 0, bytes);
    for (uint32_t x = 0; x < width; ++x) {
        const unsigned index = Swapped(IndexAt(in, x, bits), swapIndex);
        if (bits == 8) out[x] = static_cast<uint8_t>(index);
        else if (bits == 4) out[x >> 1] |= static_cast<uint8_t>(index << ((x & 1) ? 0 : 4));
        else out[x >> 3] |= static_cast<uint8_t>(index << (7 - (x & 7)));
    }
}

// Row y (top down) in PNG's byte order: made in `out`, or the stored row
// itself where it already is one. The image is never changed.
const uint8_t* RowToWrite(const WritePlan& plan, uint32_t y, uint8_t* out) {
    const Image& image = *plan.image;
    const uint8_t* row = image.TopDownRow(y);
    const uint32_t width = image.Width();
    if (plan.colorType == PNG_COLOR_TYPE_PALETTE) {
        if (plan.swapIndex <= 0) return row;
        SwapRow(row, out, width, plan.bitDepth, unsigned(plan.swapIndex));
        return out;
    }
    uint8_t* const start = out;
    if (plan.colorType == PNG_COLOR_TYPE_RGB) {
        for (uint32_t x = 0; x < width; ++x, row += 3, out += 3) {
            out[0] = row[2];
            out[1] = row[1];
            out[2] = row[0];
        }
        return start;
    }
    const uint8_t* alpha = image.AlphaIsValid() ? image.Alpha() + size_t(image.Height() - 1 - y) * width : nullptr;
    if (plan.expandPalette) {
        const RgbQuad* palette = image.Palette();
        const uint32_t entries = image.PaletteEntries();
        const int transparencyIndex = image.settings.transparencyIndex;
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned index = IndexAt(row, x, image.BitsPerPixel());
            const RgbQuad entry = index < entries ? palette[index] : RgbQuad{};
            const uint8_t opacity = int(index) == transparencyIndex ? 0 : alpha[x];
            if (plan.colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
                *out++ = entry.red;
            } else {
                *out++ = entry.red;
                *out++ = entry.green;
                *out++ = entry.blue;
            }
            *out++ = opacity;
        }
        return start;
    }
    for (uint32_t x = 0; x < width; ++x, row += 3, out += 4) {
        out[0] = row[2];
        out[1] = row[1];
        out[2] = row[0];
        const bool transparent = plan.transparentColour && row[0] == plan.colour.blue &&
                                 row[1] == plan.colour.green && row[2] == plan.colour.red;
        out[3] = transparent ? 0 : alpha ? alpha[x] : 255;
    }
    return start;
}

// The signature and every chunk before the image data, through libpng.
bool WriteHeader(WriteJob& job, const WritePlan& plan) {
    if (setjmp(png_jmpbuf(job.png))) return false;
    png_structp png = job.png;
    png_infop info = job.info;
    const Image& image = *plan.image;
    png_set_write_fn(png, &job, WriteData, FlushData);
    LiftSideLimits(png);
    png_set_IHDR(png, info, image.Width(), image.Height(), plan.bitDepth, plan.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (plan.colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, plan.palette, plan.paletteEntries);
    if (plan.transCount) png_set_tRNS(png, info, plan.trans, plan.transCount, nullptr);
    png_set_bKGD(png, info, &plan.background);
    png_set_pHYs(png, info, plan.physX, plan.physY, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    return true;
}

// libpng takes rows, not a finished zlib stream, so the image data and the
// IEND chunk after it are composed here.
bool WriteImage(const WritePlan& plan, const Threading& threading, ByteSink& sink, std::string& error) {
    const Image& image = *plan.image;
    const int channels = plan.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                         : plan.colorType == PNG_COLOR_TYPE_RGB     ? 3
                         : plan.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                     : 1;
    const int bitsPerPixel = channels * plan.bitDepth;
    ImageData data;
    data.height = image.Height();
    data.rowBytes = size_t((uint64_t(image.Width()) * bitsPerPixel + 7) / 8);
    data.bytesPerPixel = unsigned((bitsPerPixel + 7) / 8);
    data.filters = DefaultFilters(plan.colorType == PNG_COLOR_TYPE_PALETTE, plan.bitDepth, image.Width(), image.Height());
    data.row = [&plan](uint32_t y, uint8_t* buffer) { return RowToWrite(plan, y, buffer); };
    if (!WriteImageData(data, threading, sink, error)) return false;
    static const uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    if (!sink.Write(kEnd, sizeof kEnd)) return (error = "PNG: 写入失败"), false;
    return true;
}

png_uint_32 PhysValue(int32_t pelsPerMeter) {
    // A header without a resolution is written with the kit's default.
    return pelsPerMeter > 0 ? png_uint_32(pelsPerMeter) : png_uint_32(DotsPerInchToPelsPerMeter(kDefaultDotsPerInch));
}

// The highest index that a pixel uses, after the transparency swap.
unsigned HighestIndex(const Image& image, int swapIndex) {
    const int bits = image.BitsPerPixel();
    unsigned highest = 0;
    for (uint32_t y = 0; y < image.Height(); ++y) {
        const uint8_t* row = image.StoredRow(y);
        for (uint32_t x = 0; x < image.Width(); ++x) {
            unsigned index = IndexAt(row, x, bits);
            if (swapIndex > 0) index = Swapped(index, unsigned(swapIndex));
            if (index > highest) highest = index;
        }
    }
    return highest;
}

void PlanPalette(const Image& image, WritePlan& plan) {
    const int bits = image.BitsPerPixel();
    const uint32_t entries = image.PaletteEntries();
    const RgbQuad* palette = image.Palette();
    plan.colorType = PNG_COLOR_TYPE_PALETTE;
    plan.bitDepth = bits;
    const int transparencyIndex = image.settings.transparencyIndex;
    const bool transparent = transparencyIndex >= 0 && uint32_t(transparencyIndex) < entries;
    if (transparent) plan.swapIndex = transparencyIndex;

    uint32_t written = entries;
    if (entries > 2 && uint64_t(image.Width()) * image.Height() < kPaletteScanPixels) {
        written = HighestIndex(image, plan.swapIndex) + 1;
    }
    plan.paletteEntries = int(written);
    for (uint32_t i = 0; i < written; ++i) {
        const RgbQuad& entry = palette[transparent ? Swapped(i, unsigned(transparencyIndex)) : i];
        plan.palette[i] = png_color{entry.red, entry.green, entry.blue};
        plan.trans[i] = entry.reserved;
    }
    if (image.settings.paletteHasAlpha) plan.transCount = int(written);
    else if (transparent) plan.trans[0] = 0, plan.transCount = 1;

    // bKGD of a palette image is an index: entry 0 when it is the transparent
    // one, else the entry nearest to white.
    if (transparent) {
        plan.background.index = 0;
    } else {
        unsigned best = 0, bestDistance = ~0u;
        for (uint32_t i = 0; i < written; ++i) {
            const unsigned r = 255 - plan.palette[i].red, g = 255 - plan.palette[i].green, b = 255 - plan.palette[i].blue;
            const unsigned distance = r * r + g * g + b * b;
            if (distance < bestDistance) best = i, bestDistance = distance;
        }
        plan.background.index = static_cast<png_byte>(best);
    }
}

// Grey+alpha when every entry is a grey (a grey ramp among them), else RGBA.
// bKGD is white, or the transparent entry's colour when there is one.
void PlanExpandedPalette(const Image& image, WritePlan& plan) {
    const uint32_t entries = image.PaletteEntries();
    const RgbQuad* palette = image.Palette();
    bool grey = true;
    for (uint32_t i = 0; i < entries && grey; ++i) {
        grey = palette[i].red == palette[i].green && palette[i].green == palette[i].blue;
    }
    plan.expandPalette = true;
    plan.bitDepth = 8;
    plan.colorType = grey ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_RGB_ALPHA;
    RgbQuad background{255, 255, 255, 0};
    const int transparencyIndex = image.settings.transparencyIndex;
    if (transparencyIndex >= 0 && uint32_t(transparencyIndex) < entries) background = palette[transparencyIndex];
    plan.background.red = background.red;
    plan.background.green = background.green;
    plan.background.blue = background.blue;
    plan.background.gray = background.red;
}

bool Encode(Image& image, ByteSink& sink, const Threading& threading) {
    if (!image.IsValid()) return image.Fail("没有图像!!!");
    WritePlan plan;
    plan.image = &image;
    plan.physX = PhysValue(static_cast<int32_t>(ReadLe32(image.Dib() + header::biXPelsPerMeter)));
    plan.physY = PhysValue(static_cast<int32_t>(ReadLe32(image.Dib() + header::biYPelsPerMeter)));
    if (image.BitsPerPixel() <= 8 && image.AlphaIsValid()) {
        PlanExpandedPalette(image, plan);
    } else if (image.BitsPerPixel() <= 8) {
        PlanPalette(image, plan);
    } else {
        plan.transparentColour = image.settings.transparencyIndex != -1;
        plan.colour = image.settings.transparentColor;
        plan.colorType = image.AlphaIsValid() || plan.transparentColour ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        if (plan.transparentColour) {
            plan.background.red = plan.colour.red;
            plan.background.green = plan.colour.green;
            plan.background.blue = plan.colour.blue;
        } else {
            plan.background.red = plan.background.green = plan.background.blue = 255;
        }
    }

    {
        WriteJob job;
        job.sink = &sink;
        job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job.error, OnError, IgnoreWarning);
        if (!job.png) return image.Fail("内存不足");
        WriteGuard guard{job};
        job.info = png_create_info_struct(job.png);
        if (!job.info) return image.Fail("内存不足");
        if (!WriteHeader(job, plan)) {
            std::string text = "PNG: 写入失败";
            if (job.error.message[0]) text += std::string(": ") + job.error.message;
            return image.Fail(text);
        }
    }
    std::string error;
    if (!WriteImage(plan, threading, sink, error)) return image.Fail(error);
    return true;
}

}  // namespace

bool Read(ByteSource source, Image& image) {
    try {
        return Decode(source, image);
    } catch (const std::bad_alloc&) {
        image.FreeBitmap();
        return image.Fail("内存不足");
    }
}

bool Write(Image& image, ByteSink& sink) {
    return Write(image, sink, DefaultThreading());
}

bool Write(Image& image, ByteSink& sink, const Threading& threading) {
    try {
        return Encode(image, sink, threading);
    } catch (const std::bad_alloc&) {
        return image.Fail("内存不足");
    }
}

}  // namespace imaging::png

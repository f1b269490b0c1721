#include "imaging/codecs/jpeg2000.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "imaging/codecs/library_functions.h"
#include "imaging/colour/image_colour.h"

#ifdef _WIN32
// The Windows programs link OpenJPEG; the name only labels the table.
#define IMGBATCH_SONAME_LIBOPENJP2 "libopenjp2"
#endif

namespace imaging::jpeg2000 {

namespace {

// Every function of OpenJPEG the reader calls, opened the first time a file
// with a JP2 signature or a code stream's start is read
// (imaging/codecs/library_functions.h).
#define IMGBATCH_OPENJPEG_FUNCTIONS(X)                                                                     \
    X(opj_stream_create) X(opj_stream_destroy) X(opj_stream_set_user_data) X(opj_stream_set_user_data_length) \
    X(opj_stream_set_read_function) X(opj_stream_set_skip_function) X(opj_stream_set_seek_function)        \
    X(opj_create_decompress) X(opj_destroy_codec) X(opj_set_error_handler) X(opj_set_warning_handler)      \
    X(opj_set_info_handler) X(opj_set_default_decoder_parameters) X(opj_setup_decoder)                     \
    X(opj_decoder_set_strict_mode) X(opj_read_header) X(opj_decode) X(opj_end_decompress) X(opj_image_destroy)

struct OpenjpegFunctions {
    IMGBATCH_OPENJPEG_FUNCTIONS(IMGBATCH_FUNCTION_POINTER)
};

const LibraryTable<OpenjpegFunctions>& OpenjpegLibrary() {
    static const LibraryTable<OpenjpegFunctions> table = [] {
        LibraryTable<OpenjpegFunctions> table(IMGBATCH_SONAME_LIBOPENJP2);
        IMGBATCH_OPENJPEG_FUNCTIONS(IMGBATCH_RESOLVE_FUNCTION)
        return table;
    }();
    return table;
}

// For code that runs only after OpenjpegLibrary() was found loaded.
const OpenjpegFunctions& Openjpeg() { return OpenjpegLibrary().functions; }

// The decoded components are held as 32-bit samples; together they may not
// take more than this, whatever the code stream declares.
constexpr uint64_t kDecodedComponentLimit = uint64_t(1) << 30;

// SOT (12 bytes) and SOD (2): the least a tile's data can take.
constexpr uint64_t kSmallestTilePart = 14;

constexpr uint8_t kJp2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
constexpr uint8_t kCodeStreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};  // SOC then SIZ

struct MemoryStream {
    const uint8_t* data;
    uint64_t size;
    uint64_t position = 0;
};

OPJ_SIZE_T ReadProc(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* stream = static_cast<MemoryStream*>(user);
    if (stream->position >= stream->size) return static_cast<OPJ_SIZE_T>(-1);
    const uint64_t taken = std::min<uint64_t>(count, stream->size - stream->position);
    std::memcpy(buffer, stream->data + stream->position, static_cast<size_t>(taken));
    stream->position += taken;
    return static_cast<OPJ_SIZE_T>(taken);
}

OPJ_OFF_T SkipProc(OPJ_OFF_T count, void* user) {
    auto* stream = static_cast<MemoryStream*>(user);
    if (count < 0) {
        if (static_cast<uint64_t>(-count) > stream->position) return -1;
    } else if (static_cast<uint64_t>(count) > stream->size - stream->position) {
        stream->position = stream->size;
        return -1;
    }
    stream->position += count;
    return count;
}

OPJ_BOOL SeekProc(OPJ_OFF_T offset, void* user) {
    auto* stream = static_cast<MemoryStream*>(user);
    if (offset < 0 || static_cast<uint64_t>(offset) > stream->size) return OPJ_FALSE;
    stream->position = static_cast<uint64_t>(offset);
    return OPJ_TRUE;
}

// The first error of the decoder; warnings and information are dropped.
struct Messages {
    char text[kLastErrorCapacity + 1] = {};
};

void ErrorProc(const char* message, void* user) {
    auto* messages = static_cast<Messages*>(user);
    if (messages->text[0]) return;
    std::snprintf(messages->text, sizeof messages->text, "JPEG 2000: %s", message);
    // openjp2's messages end with a newline.
    const size_t length = std::strlen(messages->text);
    if (length && messages->text[length - 1] == '\n') messages->text[length - 1] = 0;
}

void QuietProc(const char*, void*) {}

struct StreamClose {
    void operator()(opj_stream_t* stream) const { Openjpeg().opj_stream_destroy(stream); }
};
struct CodecClose {
    void operator()(opj_codec_t* codec) const { Openjpeg().opj_destroy_codec(codec); }
};
struct ImageClose {
    void operator()(opj_image_t* image) const { Openjpeg().opj_image_destroy(image); }
};

uint32_t CeilDivide(uint32_t value, uint32_t divisor) {
    return static_cast<uint32_t>((uint64_t(value) + divisor - 1) / divisor);
}

// The pixel grid of the picture: the finest sampling among the components
// that make it, in reference-grid units, with its first sample position.
struct Grid {
    uint32_t dx = 1, dy = 1;
    uint32_t x0 = 0, y0 = 0;  // ceil(image x0 / dx), ceil(image y0 / dy)
    uint32_t width = 0, height = 0;
};

Grid GridFor(const opj_image_t& picture, uint32_t dx, uint32_t dy) {
    Grid grid;
    grid.dx = dx, grid.dy = dy;
    grid.x0 = CeilDivide(picture.x0, dx), grid.y0 = CeilDivide(picture.y0, dy);
    grid.width = CeilDivide(picture.x1, dx) - grid.x0;
    grid.height = CeilDivide(picture.y1, dy) - grid.y0;
    return grid;
}

// One component's samples at the picture's pixel positions: sub-sampled
// components are taken at the nearest sample, signed ones offset to start at 0.
struct Plane {
    const opj_image_comp_t* component = nullptr;
    Grid grid;
    int64_t offset = 0;   // added to every sample: 2^(prec-1) for signed components
    int64_t maximum = 0;  // 2^prec - 1

    void Bind(const Grid& pixels, const opj_image_comp_t& own) {
        component = &own;
        grid = pixels;
        offset = own.sgnd ? int64_t(1) << (own.prec - 1) : 0;
        maximum = (int64_t(1) << own.prec) - 1;
    }
    // The sample for pixel (x, y), brought into 0..maximum.
    int64_t At(uint32_t x, uint32_t y) const {
        const uint64_t gridX = (uint64_t(grid.x0) + x) * grid.dx;
        const uint64_t gridY = (uint64_t(grid.y0) + y) * grid.dy;
        int64_t cx = int64_t(gridX / component->dx) - component->x0;
        int64_t cy = int64_t(gridY / component->dy) - component->y0;
        cx = std::clamp<int64_t>(cx, 0, int64_t(component->w) - 1);
        cy = std::clamp<int64_t>(cy, 0, int64_t(component->h) - 1);
        const int64_t value = int64_t(component->data[size_t(cy) * component->w + size_t(cx)]) + offset;
        return std::clamp<int64_t>(value, 0, maximum);
    }
    uint8_t To8(int64_t value) const {
        value = std::clamp<int64_t>(value, 0, maximum);
        return static_cast<uint8_t>((value * 255 + maximum / 2) / maximum);
    }
};

// sYCC to RGB (the JP2 colr enumerated space 18), at the components' precision.
void YccToRgb(const Plane planes[3], int64_t y, int64_t cb, int64_t cr, uint8_t rgb[3]) {
    cb -= (planes[1].maximum + 1) / 2;
    cr -= (planes[2].maximum + 1) / 2;
    const double red = double(y) + 1.402 * double(cr);
    const double green = double(y) - 0.344136 * double(cb) - 0.714136 * double(cr);
    const double blue = double(y) + 1.772 * double(cb);
    rgb[0] = planes[0].To8(std::llround(red));
    rgb[1] = planes[0].To8(std::llround(green));
    rgb[2] = planes[0].To8(std::llround(blue));
}

uint32_t Be32At(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Every tile has at least one tile-part, behind an SOT marker segment and an
// SOD marker: a code stream too short for the tiles its SIZ declares is cut,
// and refused before OpenJPEG makes every tile's structures (which it does
// in reading the header, at seconds and hundreds of megabytes for a few
// hundred bytes). A file whose SIZ is not where it should be is left to
// OpenJPEG.
bool HasRoomForItsTiles(ByteSource source, OPJ_CODEC_FORMAT format) {
    uint64_t start = 0, end = source.size;
    if (format == OPJ_CODEC_JP2) {
        // The top-level boxes up to the code stream's (jp2c).
        uint64_t at = 0;
        for (;;) {
            if (at + 8 > source.size) return true;
            uint64_t size = Be32At(source.data + at);
            const uint32_t type = Be32At(source.data + at + 4);
            uint64_t header = 8;
            if (size == 1) {
                if (at + 16 > source.size) return true;
                size = uint64_t(Be32At(source.data + at + 8)) << 32 | Be32At(source.data + at + 12);
                header = 16;
            } else if (size == 0) {
                size = source.size - at;
            }
            if (size < header || size > source.size - at) return true;
            if (type == 0x6A703263 /* jp2c */) {
                start = at + header, end = at + size;
                break;
            }
            at += size;
        }
    }
    // SOC, then SIZ: its length, Rsiz, the picture's and the tiles' sizes and offsets.
    const uint8_t* soc = source.data + start;
    if (end - start < 4 + 2 + 2 + 32 || soc[0] != 0xFF || soc[1] != 0x4F || soc[2] != 0xFF || soc[3] != 0x51) {
        return true;
    }
    const uint8_t* siz = soc + 8;
    const uint64_t width = Be32At(siz), height = Be32At(siz + 4), x0 = Be32At(siz + 8), y0 = Be32At(siz + 12);
    const uint64_t tileWidth = Be32At(siz + 16), tileHeight = Be32At(siz + 20);
    const uint64_t tileX0 = Be32At(siz + 24), tileY0 = Be32At(siz + 28);
    if (tileWidth == 0 || tileHeight == 0 || width <= tileX0 || height <= tileY0 || x0 >= width || y0 >= height) {
        return true;
    }
    const uint64_t across = (width - tileX0 + tileWidth - 1) / tileWidth;
    const uint64_t down = (height - tileY0 + tileHeight - 1) / tileHeight;
    return across <= (end - start) / kSmallestTilePart / down;
}

bool Decode(ByteSource source, OPJ_CODEC_FORMAT format, int32_t formatCode, Image& image) {
    Messages messages;
    MemoryStream memory{source.data, source.size};
    const OpenjpegFunctions& openjpeg = Openjpeg();
    std::unique_ptr<opj_stream_t, StreamClose> stream(openjpeg.opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    std::unique_ptr<opj_codec_t, CodecClose> codec(openjpeg.opj_create_decompress(format));
    if (!stream || !codec) return image.Fail("内存不足");
    openjpeg.opj_stream_set_user_data(stream.get(), &memory, nullptr);
    openjpeg.opj_stream_set_user_data_length(stream.get(), source.size);
    openjpeg.opj_stream_set_read_function(stream.get(), ReadProc);
    openjpeg.opj_stream_set_skip_function(stream.get(), SkipProc);
    openjpeg.opj_stream_set_seek_function(stream.get(), SeekProc);
    openjpeg.opj_set_error_handler(codec.get(), ErrorProc, &messages);
    openjpeg.opj_set_warning_handler(codec.get(), QuietProc, nullptr);
    openjpeg.opj_set_info_handler(codec.get(), QuietProc, nullptr);

    opj_dparameters_t parameters;
    openjpeg.opj_set_default_decoder_parameters(&parameters);
    if (!openjpeg.opj_setup_decoder(codec.get(), &parameters)) return image.Fail("JPEG 2000: 解码器无法初始化");
    // A truncated code stream is an error, not a picture with its lower part missing.
    openjpeg.opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);

    if (!HasRoomForItsTiles(source, format)) return image.Fail("JPEG 2000: 码流不完整");
    opj_image_t* rawHeader = nullptr;
    const bool haveHeader = openjpeg.opj_read_header(stream.get(), codec.get(), &rawHeader);
    std::unique_ptr<opj_image_t, ImageClose> picture(rawHeader);
    if (!haveHeader || !picture) return image.Fail(messages.text[0] ? messages.text : "JPEG 2000: 头部损坏");
    if (picture->numcomps == 0 || picture->x1 <= picture->x0 || picture->y1 <= picture->y0) {
        return image.Fail("JPEG 2000: 尺寸无效");
    }
    uint64_t decodedBytes = 0;
    uint32_t finestDx = UINT32_MAX, finestDy = UINT32_MAX;
    for (uint32_t i = 0; i < picture->numcomps; ++i) {
        const opj_image_comp_t& c = picture->comps[i];
        if (c.dx == 0 || c.dy == 0 || c.prec == 0 || c.prec > 31) return image.Fail("JPEG 2000: 分量无效");
        const Grid own = GridFor(*picture, c.dx, c.dy);
        decodedBytes += uint64_t(own.width) * own.height * 4;
        finestDx = std::min(finestDx, c.dx), finestDy = std::min(finestDy, c.dy);
    }
    // The largest picture the components can make, checked before anything is decoded.
    const Grid largest = GridFor(*picture, finestDx, finestDy);
    if (!DimensionsAllowed(largest.width, largest.height, 24)) return image.Fail("JPEG 2000: 图像尺寸无效或过大");
    if (decodedBytes > kDecodedComponentLimit) return image.Fail("JPEG 2000: 图像过大");

    if (!openjpeg.opj_decode(codec.get(), stream.get(), picture.get()) ||
        !openjpeg.opj_end_decompress(codec.get(), stream.get())) {
        return image.Fail(messages.text[0] ? messages.text : "JPEG 2000: 数据损坏");
    }

    const opj_image_comp_t* comps = picture->comps;
    for (uint32_t i = 0; i < picture->numcomps; ++i) {
        if (!comps[i].data || comps[i].w == 0 || comps[i].h == 0 || comps[i].dx == 0 || comps[i].dy == 0 ||
            comps[i].prec == 0 || comps[i].prec > 31) {
            return image.Fail("JPEG 2000: 分量无效");
        }
    }

    // Which components are colour and which one is alpha.
    OPJ_COLOR_SPACE space = picture->color_space;
    const uint32_t count = picture->numcomps;
    // A raw code stream says nothing of its colours: sub-sampled chroma means YCC.
    if (space == OPJ_CLRSPC_UNSPECIFIED && count >= 3 && comps[0].dx == 1 && comps[0].dy == 1 &&
        (comps[1].dx > 1 || comps[1].dy > 1) && comps[1].dx == comps[2].dx && comps[1].dy == comps[2].dy) {
        space = OPJ_CLRSPC_SYCC;
    }
    if (space == OPJ_CLRSPC_EYCC) return image.Fail("JPEG 2000: 不支持 e-YCC");
    uint32_t colourCount = 1;
    if (space == OPJ_CLRSPC_CMYK && count >= 4) colourCount = 4;
    else if (space != OPJ_CLRSPC_GRAY && count >= 3) colourCount = 3;
    if (space == OPJ_CLRSPC_SYCC && colourCount != 3) return image.Fail("JPEG 2000: YCC 需要三个分量");
    int alphaIndex = -1;
    for (uint32_t i = 0; i < count; ++i) {
        if (comps[i].alpha && i >= colourCount) {
            alphaIndex = static_cast<int>(i);
            break;
        }
    }
    if (alphaIndex < 0 && count == colourCount + 1) alphaIndex = static_cast<int>(colourCount);

    uint32_t dx = UINT32_MAX, dy = UINT32_MAX;
    for (uint32_t i = 0; i < count; ++i) {
        if (i < colourCount || int(i) == alphaIndex) dx = std::min(dx, comps[i].dx), dy = std::min(dy, comps[i].dy);
    }
    const Grid pixels = GridFor(*picture, dx, dy);
    const uint32_t width = pixels.width, height = pixels.height;
    Plane planes[4];
    for (uint32_t i = 0; i < colourCount; ++i) planes[i].Bind(pixels, comps[i]);
    Plane alpha;
    if (alphaIndex >= 0) alpha.Bind(pixels, comps[alphaIndex]);

    const int depth = colourCount == 1 ? 8 : 24;
    Image decoded;
    decoded.settings = image.settings;
    decoded.settings.formatCode = formatCode;
    if (!decoded.Create(width, height, depth)) return image.Fail(decoded.LastError());
    if (depth == 8) decoded.SetGrayPalette();
    if (alphaIndex >= 0 && !decoded.AlphaCreate()) return image.Fail(decoded.LastError());

    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = decoded.TopDownRow(y);
        uint8_t* alphaRow = alphaIndex >= 0 ? decoded.Alpha() + size_t(height - 1 - y) * width : nullptr;
        for (uint32_t x = 0; x < width; ++x) {
            if (alphaRow) alphaRow[x] = alpha.To8(alpha.At(x, y));
            if (colourCount == 1) {
                row[x] = planes[0].To8(planes[0].At(x, y));
                continue;
            }
            uint8_t rgb[3];
            if (space == OPJ_CLRSPC_SYCC) {
                YccToRgb(planes, planes[0].At(x, y), planes[1].At(x, y), planes[2].At(x, y), rgb);
            } else if (colourCount == 4) {
                // The plain ink model: no colour profile.
                const int64_t white = planes[3].maximum - planes[3].At(x, y);
                for (int c = 0; c < 3; ++c) {
                    const int64_t paper = planes[c].maximum - planes[c].At(x, y);
                    rgb[c] = static_cast<uint8_t>((planes[c].To8(paper) * planes[3].To8(white) + 127) / 255);
                }
            } else {
                for (int c = 0; c < 3; ++c) rgb[c] = planes[c].To8(planes[c].At(x, y));
            }
            row[3 * x] = rgb[2];
            row[3 * x + 1] = rgb[1];
            row[3 * x + 2] = rgb[0];
        }
    }
    // A colr box's ICC profile (OpenJPEG hands it over with the picture);
    // the enumerated spaces stand as decoded above.
    if (picture->icc_profile_buf && picture->icc_profile_len > 0 && colourCount != 4) {
        ColourSpace colour;
        colour.icc.assign(picture->icc_profile_buf, picture->icc_profile_buf + picture->icc_profile_len);
        if (!ColourStepUsable(colour, "JPEG 2000", image)) return false;
        ConvertToSrgb(decoded, colour, colourCount == 1);
    }
    image.TakeFrom(decoded);
    return true;
}

}  // namespace

bool Read(ByteSource source, Image& image) {
    OPJ_CODEC_FORMAT format;
    int32_t formatCode;
    if (source.size >= sizeof kJp2Signature && std::memcmp(source.data, kJp2Signature, sizeof kJp2Signature) == 0) {
        format = OPJ_CODEC_JP2, formatCode = IMAGE_FORMAT_JP2;
    } else if (source.size >= sizeof kCodeStreamStart &&
               std::memcmp(source.data, kCodeStreamStart, sizeof kCodeStreamStart) == 0) {
        format = OPJ_CODEC_J2K, formatCode = IMAGE_FORMAT_JPC;
    } else {
        return image.Fail("JPEG 2000: 不是 JP2 文件或码流");
    }
    const LibraryTable<OpenjpegFunctions>& openjpeg = OpenjpegLibrary();
    if (!openjpeg.loaded) return image.Fail("JPEG 2000: " + openjpeg.error);
    try {
        return Decode(source, format, formatCode, image);
    } catch (const std::bad_alloc&) {
        return image.Fail("内存不足");
    }
}

}  // namespace imaging::jpeg2000

#include "imaging/codecs/heif_decoders.h"

#include <dav1d/dav1d.h>
#include <libde265/de265.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "imaging/codecs/avif_chroma.h"
#include "imaging/codecs/library_functions.h"

// The Windows programs link both libraries; the names only label the tables.
#ifdef _WIN32
#define IMGBATCH_SONAME_LIBDE265 "libde265"
#define IMGBATCH_SONAME_LIBDAV1D "libdav1d"
#endif

#define IMGBATCH_LIBDE265_FUNCTIONS(X)                                                                  \
    X(de265_init) X(de265_new_decoder) X(de265_free_decoder) X(de265_push_NAL) X(de265_flush_data)      \
    X(de265_decode) X(de265_get_warning) X(de265_get_next_picture) X(de265_release_next_picture)        \
    X(de265_get_chroma_format) X(de265_get_image_width) X(de265_get_image_height)                      \
    X(de265_get_bits_per_pixel) X(de265_get_image_plane) X(de265_get_image_colour_primaries)           \
    X(de265_get_image_transfer_characteristics) X(de265_get_image_matrix_coefficients)                 \
    X(de265_get_image_full_range_flag)

#define IMGBATCH_DAV1D_FUNCTIONS(X)                                                                     \
    X(dav1d_default_settings) X(dav1d_open) X(dav1d_close) X(dav1d_data_create) X(dav1d_data_unref)     \
    X(dav1d_send_data) X(dav1d_get_picture) X(dav1d_picture_unref)

namespace imaging::heif_container {

const char kHevcDecoderId[] = "imgbatch-libde265";
const char kAv1DecoderId[] = "imgbatch-dav1d";

namespace {

struct Libde265Functions {
    IMGBATCH_LIBDE265_FUNCTIONS(IMGBATCH_FUNCTION_POINTER)
};
struct Dav1dFunctions {
    IMGBATCH_DAV1D_FUNCTIONS(IMGBATCH_FUNCTION_POINTER)
};
using Libde265Table = LibraryTable<Libde265Functions>;
using Dav1dTable = LibraryTable<Dav1dFunctions>;

Libde265Table OpenLibde265(const char* soname) {
    Libde265Table table(soname);
    IMGBATCH_LIBDE265_FUNCTIONS(IMGBATCH_RESOLVE_FUNCTION)
    return table;
}

Dav1dTable OpenDav1d(const char* soname) {
    Dav1dTable table(soname);
    IMGBATCH_DAV1D_FUNCTIONS(IMGBATCH_RESOLVE_FUNCTION)
    return table;
}

// Each decoder's library is opened the first time a picture of its coding
// is decoded (or looked at by DecoderLibraryProblem), from whichever thread
// comes first. libde265's tables are set up once here, not when libheif
// registers the plugin, so that registering it opens nothing.
const Libde265Table& Libde265() {
    static const Libde265Table table = [] {
        Libde265Table opened = OpenLibde265(IMGBATCH_SONAME_LIBDE265);
        if (opened.loaded && opened.functions.de265_init() != DE265_OK) opened.Fail("de265_init failed");
        return opened;
    }();
    return table;
}

const Dav1dTable& LibDav1d() {
    static const Dav1dTable table = OpenDav1d(IMGBATCH_SONAME_LIBDAV1D);
    return table;
}

// Their functions, for the plugins' calls after HevcNew or Av1New found the library loaded.
const Libde265Functions& De265() { return Libde265().functions; }
const Dav1dFunctions& Dav1d() { return LibDav1d().functions; }

thread_local unsigned tDecoderThreads = 1;
thread_local StreamRanges* tStreamRanges = nullptr;

void RecordRange(bool fullRange) {
    if (tStreamRanges) tStreamRanges->Add(fullRange);
}

thread_local Av1RgbRequest* tAv1RgbRequest = nullptr;
thread_local uint64_t tAv1PixelLimit = 0;

// Above libheif's own plugins (100 and 150): libheif 1.15 decodes a grid's
// tiles without the caller's options, so the decoder it picks for them is
// the one of the highest priority, and a tile must be decoded as carefully
// as a single picture (libheif's libde265 plugin ignores its warnings).
// libheif's own are still there by name.
constexpr int kPriority = 200;

// libheif's limit on a picture's sides, which its dav1d plugin gives dav1d.
constexpr unsigned kMaximumSide = 32768;

// A coded stream of more pictures than this is refused, as Debian's libheif
// refuses it.
constexpr int kMaximumPictures = 8;

heif_error Failure(heif_error_code code, heif_suberror_code subcode) {
    return {code, subcode, ""};
}
heif_error Success() {
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

struct NclxFree {
    void operator()(heif_color_profile_nclx* nclx) const { Heif().heif_nclx_color_profile_free(nclx); }
};

// The colour code points of the coded stream, on the picture as libheif's
// plugins put them (the item's colr box, where there is one, replaces them
// before the conversion). A value libheif does not know stays at its
// default, unspecified.
void SetStreamColours(heif_image* picture, int primaries, int transfer, int matrix, bool fullRange) {
    std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(Heif().heif_nclx_color_profile_alloc());
    if (!nclx) return;
    Heif().heif_nclx_color_profile_set_color_primaries(nclx.get(), uint16_t(primaries));
    Heif().heif_nclx_color_profile_set_transfer_characteristics(nclx.get(), uint16_t(transfer));
    Heif().heif_nclx_color_profile_set_matrix_coefficients(nclx.get(), uint16_t(matrix));
    nclx->full_range_flag = fullRange;
    Heif().heif_image_set_nclx_color_profile(picture, nclx.get());
}

// Copies one plane of `bits` per sample into a new plane of `picture`.
bool CopyPlane(heif_image* picture, heif_channel channel, int width, int height, int bits, const uint8_t* data,
               ptrdiff_t stride) {
    if (width <= 0 || height <= 0 || !data) return false;
    if (Heif().heif_image_add_plane(picture, channel, width, height, bits).code != heif_error_Ok) return false;
    int targetStride = 0;
    uint8_t* target = Heif().heif_image_get_plane(picture, channel, &targetStride);
    if (!target) return false;
    const size_t rowBytes = size_t(width) * size_t((bits + 7) / 8);
    for (int y = 0; y < height; ++y) {
        std::memcpy(target + size_t(targetStride) * size_t(y), data + stride * y, rowBytes);
    }
    return true;
}

// ---- HEVC: libde265, on the calling thread.

struct Hevc {
    de265_decoder_context* context = nullptr;
};

const char* HevcName() { return "libde265 HEVC decoder (imgbatch)"; }
// libde265 is initialised with its table (Libde265), and the process never
// takes libheif down, so there is nothing to undo either.
void HevcInit() {}
void HevcDeinit() {}
int HevcSupports(heif_compression_format format) { return format == heif_compression_HEVC ? kPriority : 0; }

heif_error HevcNew(void** out) {
    if (!Libde265().loaded) return Failure(heif_error_Decoder_plugin_error, heif_suberror_Unspecified);
    Hevc* decoder = new (std::nothrow) Hevc;
    if (!decoder) return Failure(heif_error_Memory_allocation_error, heif_suberror_Unspecified);
    decoder->context = De265().de265_new_decoder();
    if (!decoder->context) {
        delete decoder;
        return Failure(heif_error_Memory_allocation_error, heif_suberror_Unspecified);
    }
    // No worker threads: libde265's threaded rows (WPP) pass over a slice
    // cut short without a word, leaving rows of whatever the picture buffer
    // held, where decoding on the caller reports it. A grid's tiles still
    // decode side by side, on libheif's threads.
    *out = decoder;
    return Success();
}

void HevcFree(void* raw) {
    Hevc* decoder = static_cast<Hevc*>(raw);
    if (!decoder) return;
    De265().de265_free_decoder(decoder->context);
    delete decoder;
}

void HevcStrict(void*, int) {}

// The NAL units as libheif hands them over, each behind a 4-byte length.
heif_error HevcPush(void* raw, const void* data, size_t size) {
    Hevc* decoder = static_cast<Hevc*>(raw);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t at = 0;
    while (at < size) {
        if (size - at < 4) return Failure(heif_error_Decoder_plugin_error, heif_suberror_End_of_data);
        const uint32_t length = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
                                uint32_t(bytes[at + 2]) << 8 | uint32_t(bytes[at + 3]);
        at += 4;
        if (length > size - at) return Failure(heif_error_Decoder_plugin_error, heif_suberror_End_of_data);
        if (length > 0 && De265().de265_push_NAL(decoder->context, bytes + at, int(length), 0, nullptr) != DE265_OK) {
            return Failure(heif_error_Decoder_plugin_error, heif_suberror_Unspecified);
        }
        at += length;
    }
    return Success();
}

struct ImageRelease {
    void operator()(heif_image* picture) const { Heif().heif_image_release(picture); }
};

heif_error HevcPicture(const de265_image* decoded, heif_image** out) {
    const de265_chroma chroma = De265().de265_get_chroma_format(decoded);
    const bool mono = chroma == de265_chroma_mono;
    heif_image* raw = nullptr;
    // libde265's chroma formats count as libheif's do (mono 0, 4:2:0 1, 4:2:2 2, 4:4:4 3).
    heif_error error = Heif().heif_image_create(De265().de265_get_image_width(decoded, 0), De265().de265_get_image_height(decoded, 0),
                                         mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr,
                                         heif_chroma(chroma), &raw);
    if (error.code != heif_error_Ok) return error;
    std::unique_ptr<heif_image, ImageRelease> picture(raw);
    const heif_channel channels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    const int bits = De265().de265_get_bits_per_pixel(decoded, 0);
    for (int c = 0; c < (mono ? 1 : 3); ++c) {
        if (De265().de265_get_bits_per_pixel(decoded, c) != bits) {
            return Failure(heif_error_Unsupported_feature, heif_suberror_Unsupported_color_conversion);
        }
        int stride = 0;
        const uint8_t* data = De265().de265_get_image_plane(decoded, c, &stride);
        if (!CopyPlane(picture.get(), channels[c], De265().de265_get_image_width(decoded, c),
                       De265().de265_get_image_height(decoded, c), bits, data, stride)) {
            return Failure(heif_error_Decoder_plugin_error, heif_suberror_Invalid_image_size);
        }
    }
    SetStreamColours(picture.get(), De265().de265_get_image_colour_primaries(decoded),
                     De265().de265_get_image_transfer_characteristics(decoded), De265().de265_get_image_matrix_coefficients(decoded),
                     De265().de265_get_image_full_range_flag(decoded) != 0);
    RecordRange(De265().de265_get_image_full_range_flag(decoded) != 0);
    *out = picture.release();
    return Success();
}

// libde265 goes on decoding past damage and only says so in its warnings
// (a slice that ends early: its rows stay what the picture buffer held).
// Two of them tell of the decoder's threads, not of the stream.
bool IsStreamDamage(de265_error code) {
    return code != DE265_OK && code != DE265_WARNING_NO_WPP_CANNOT_USE_MULTITHREADING &&
           code != DE265_WARNING_NUMBER_OF_THREADS_LIMITED_TO_MAXIMUM;
}

bool HasStreamWarnings(de265_decoder_context* context) {
    bool damaged = false;
    for (de265_error warning = De265().de265_get_warning(context); warning != DE265_OK;
         warning = De265().de265_get_warning(context)) {
        damaged = damaged || IsStreamDamage(warning);
    }
    return damaged;
}

// The last picture of the stream, as libheif's plugin takes it; damage that
// libde265 reports, as an error or a warning, fails the picture.
heif_error HevcDecode(void* raw, heif_image** out) {
    Hevc* decoder = static_cast<Hevc*>(raw);
    *out = nullptr;
    std::unique_ptr<heif_image, ImageRelease> last;
    De265().de265_flush_data(decoder->context);
    int pictures = 0;
    int more = 0;
    do {
        more = 0;
        const de265_error result = De265().de265_decode(decoder->context, &more);
        if (result == DE265_ERROR_WAITING_FOR_INPUT_DATA) break;
        if (IsStreamDamage(result) || HasStreamWarnings(decoder->context)) {
            return Failure(heif_error_Decoder_plugin_error, heif_suberror_Unspecified);
        }
        if (const de265_image* decoded = De265().de265_get_next_picture(decoder->context)) {
            if (++pictures > kMaximumPictures) {
                De265().de265_release_next_picture(decoder->context);
                return Failure(heif_error_Decoder_plugin_error, heif_suberror_Unspecified);
            }
            heif_image* picture = nullptr;
            const heif_error error = HevcPicture(decoded, &picture);
            De265().de265_release_next_picture(decoder->context);
            if (error.code != heif_error_Ok) return error;
            last.reset(picture);
        }
    } while (more);
    if (HasStreamWarnings(decoder->context)) return Failure(heif_error_Decoder_plugin_error, heif_suberror_Unspecified);
    *out = last.release();
    return Success();
}

const heif_decoder_plugin kHevcPlugin = {
    3, HevcName, HevcInit, HevcDeinit, HevcSupports, HevcNew, HevcFree, HevcPush, HevcDecode, HevcStrict,
    kHevcDecoderId,
};

// ---- AV1: dav1d, its threads for tiles and for the stages of its frame.

struct Av1 {
    Dav1dContext* context = nullptr;
    Dav1dData data{};
};

const char* Av1Name() { return "dav1d AV1 decoder (imgbatch)"; }
void Av1Init() {}
void Av1Deinit() {}
int Av1Supports(heif_compression_format format) { return format == heif_compression_AV1 ? kPriority : 0; }

heif_error Av1New(void** out) {
    if (!LibDav1d().loaded) return Failure(heif_error_Decoder_plugin_error, heif_suberror_Unspecified);
    Av1* decoder = new (std::nothrow) Av1;
    if (!decoder) return Failure(heif_error_Memory_allocation_error, heif_suberror_Unspecified);
    Dav1dSettings settings;
    Dav1d().dav1d_default_settings(&settings);
    settings.frame_size_limit = kMaximumSide * kMaximumSide;
    if (tAv1PixelLimit != 0 && tAv1PixelLimit < settings.frame_size_limit) {
        settings.frame_size_limit = unsigned(tAv1PixelLimit);
    }
    settings.all_layers = 0;
    // One picture: no frames in flight beyond it. dav1d's pictures are the
    // same whatever its thread count; it joins its threads in dav1d_close.
    settings.n_threads = int(std::min(std::max(1u, tDecoderThreads), 256u));
    settings.max_frame_delay = 1;
    if (Dav1d().dav1d_open(&decoder->context, &settings) != 0) {
        delete decoder;
        return Failure(heif_error_Decoder_plugin_error, heif_suberror_Unspecified);
    }
    *out = decoder;
    return Success();
}

void Av1Free(void* raw) {
    Av1* decoder = static_cast<Av1*>(raw);
    if (!decoder) return;
    if (decoder->data.sz) Dav1d().dav1d_data_unref(&decoder->data);
    if (decoder->context) Dav1d().dav1d_close(&decoder->context);
    delete decoder;
}

void Av1Strict(void*, int) {}

heif_error Av1Push(void* raw, const void* data, size_t size) {
    Av1* decoder = static_cast<Av1*>(raw);
    if (decoder->data.sz) return Failure(heif_error_Decoder_plugin_error, heif_suberror_Unspecified);
    // An item of no bytes holds no AV1 stream (and libheif hands it over as
    // a null pointer, which memcpy may not be given).
    if (size == 0 || !data) return Failure(heif_error_Decoder_plugin_error, heif_suberror_Unspecified);
    uint8_t* copy = Dav1d().dav1d_data_create(&decoder->data, size);
    if (!copy) return Failure(heif_error_Memory_allocation_error, heif_suberror_Unspecified);
    std::memcpy(copy, data, size);
    return Success();
}

struct PictureUnref {
    void operator()(Dav1dPicture* picture) const { Dav1d().dav1d_picture_unref(picture); }
};

// `frame` (4:2:0 or 4:2:2) as an RGB picture for libheif, converted as
// libavif converts it, with the stream's colours on it as on any.
heif_error Av1RgbPicture(const Dav1dPicture& frame, heif_chroma chroma, int matrix, bool fullRange,
                         Av1RgbRequest* request, heif_image** out) {
    avif_chroma::YcbcrPicture picture;
    for (int c = 0; c < 3; ++c) {
        picture.planes[c] = static_cast<const uint8_t*>(frame.data[c]);
        picture.strides[c] = frame.stride[c > 0 ? 1 : 0];
        if (!picture.planes[c]) return Failure(heif_error_Decoder_plugin_error, heif_suberror_Unspecified);
    }
    picture.width = frame.p.w;
    picture.height = frame.p.h;
    picture.bits = frame.p.bpc;
    picture.halfWidth = true;
    picture.halfHeight = chroma == heif_chroma_420;
    const int outBits = frame.p.bpc;
    heif_image* rawPicture = nullptr;
    const heif_error error =
        Heif().heif_image_create(frame.p.w, frame.p.h, heif_colorspace_RGB, heif_chroma_444, &rawPicture);
    if (error.code != heif_error_Ok) return error;
    std::unique_ptr<heif_image, ImageRelease> made(rawPicture);
    SetStreamColours(made.get(), int(frame.seq_hdr->pri), int(frame.seq_hdr->trc), int(frame.seq_hdr->mtrx),
                     frame.seq_hdr->color_range != 0);
    RecordRange(frame.seq_hdr->color_range != 0);
    const heif_channel channels[3] = {heif_channel_R, heif_channel_G, heif_channel_B};
    uint8_t* planes[3] = {};
    int strides[3] = {};
    for (int c = 0; c < 3; ++c) {
        if (Heif().heif_image_add_plane(made.get(), channels[c], frame.p.w, frame.p.h, outBits).code != heif_error_Ok) {
            return Failure(heif_error_Memory_allocation_error, heif_suberror_Unspecified);
        }
        planes[c] = Heif().heif_image_get_plane(made.get(), channels[c], &strides[c]);
        if (!planes[c] || strides[c] != strides[0]) {
            return Failure(heif_error_Memory_allocation_error, heif_suberror_Unspecified);
        }
    }
    avif_chroma::ToRgb(picture, matrix, fullRange, outBits, planes, strides[0]);
    request->convertedBits_ = outBits;
    *out = made.release();
    return Success();
}

heif_error Av1Decode(void* raw, heif_image** out) {
    Av1* decoder = static_cast<Av1*>(raw);
    *out = nullptr;
    Dav1dPicture frame;
    std::memset(&frame, 0, sizeof frame);
    bool flushed = false;
    for (;;) {
        int result = Dav1d().dav1d_send_data(decoder->context, &decoder->data);
        if (result < 0 && result != DAV1D_ERR(EAGAIN)) {
            return Failure(heif_error_Decoder_plugin_error, heif_suberror_Unspecified);
        }
        result = Dav1d().dav1d_get_picture(decoder->context, &frame);
        if (!flushed && result == DAV1D_ERR(EAGAIN)) {
            if (decoder->data.sz == 0) flushed = true;
            continue;
        }
        if (result < 0) return Failure(heif_error_Decoder_plugin_error, heif_suberror_Unspecified);
        break;
    }
    std::unique_ptr<Dav1dPicture, PictureUnref> held(&frame);

    heif_chroma chroma;
    heif_colorspace space = heif_colorspace_YCbCr;
    int chromaWidth = frame.p.w, chromaHeight = frame.p.h;
    switch (frame.p.layout) {
        case DAV1D_PIXEL_LAYOUT_I420:
            chroma = heif_chroma_420;
            chromaWidth = (frame.p.w + 1) / 2;
            chromaHeight = (frame.p.h + 1) / 2;
            break;
        case DAV1D_PIXEL_LAYOUT_I422:
            chroma = heif_chroma_422;
            chromaWidth = (frame.p.w + 1) / 2;
            break;
        case DAV1D_PIXEL_LAYOUT_I444: chroma = heif_chroma_444; break;
        case DAV1D_PIXEL_LAYOUT_I400:
            chroma = heif_chroma_monochrome;
            space = heif_colorspace_monochrome;
            break;
        default: return Failure(heif_error_Decoder_plugin_error, heif_suberror_Unspecified);
    }
    if (!frame.seq_hdr) return Failure(heif_error_Decoder_plugin_error, heif_suberror_Unspecified);
    Av1RgbRequest* const rgb = tAv1RgbRequest;
    const bool first = rgb && rgb->open;
    if (first) rgb->open = false;
    if (first && (chroma == heif_chroma_420 || chroma == heif_chroma_422)) {
        const int matrix = rgb->itemNclx ? rgb->matrix : int(frame.seq_hdr->mtrx);
        const bool fullRange = rgb->itemNclx ? rgb->fullRange : frame.seq_hdr->color_range != 0;
        if (avif_chroma::ConvertsMatrix(matrix) && (frame.p.bpc == 8 || frame.p.bpc == 10 || frame.p.bpc == 12)) {
            return Av1RgbPicture(frame, chroma, matrix, fullRange, rgb, out);
        }
    }
    heif_image* rawPicture = nullptr;
    const heif_error error = Heif().heif_image_create(frame.p.w, frame.p.h, space, chroma, &rawPicture);
    if (error.code != heif_error_Ok) return error;
    std::unique_ptr<heif_image, ImageRelease> picture(rawPicture);
    SetStreamColours(picture.get(), int(frame.seq_hdr->pri), int(frame.seq_hdr->trc), int(frame.seq_hdr->mtrx),
                     frame.seq_hdr->color_range != 0);
    RecordRange(frame.seq_hdr->color_range != 0);
    const heif_channel channels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    for (int c = 0; c < (chroma == heif_chroma_monochrome ? 1 : 3); ++c) {
        if (!CopyPlane(picture.get(), channels[c], c == 0 ? frame.p.w : chromaWidth,
                       c == 0 ? frame.p.h : chromaHeight, frame.p.bpc, static_cast<const uint8_t*>(frame.data[c]),
                       frame.stride[c > 0 ? 1 : 0])) {
            return Failure(heif_error_Memory_allocation_error, heif_suberror_Unspecified);
        }
    }
    *out = picture.release();
    return Success();
}

const heif_decoder_plugin kAv1Plugin = {
    3, Av1Name, Av1Init, Av1Deinit, Av1Supports, Av1New, Av1Free, Av1Push, Av1Decode, Av1Strict, kAv1DecoderId,
};

}  // namespace

void InitialiseLibheif() {
    Libheif();
}

void RegisterDecoders(const LibheifFunctions& heif) {
    heif.heif_register_decoder_plugin(&kHevcPlugin);
    heif.heif_register_decoder_plugin(&kAv1Plugin);
}

const std::string& DecoderLibraryProblem(Coding coding) {
    return coding == Coding::Hevc ? Libde265().error : LibDav1d().error;
}

std::string DecoderLibraryProblem(Coding coding, const char* soname) {
    return coding == Coding::Hevc ? OpenLibde265(soname).error : OpenDav1d(soname).error;
}

DecoderThreads::DecoderThreads(unsigned threads) : previous_(tDecoderThreads) {
    tDecoderThreads = std::max(1u, threads);
}

DecoderThreads::~DecoderThreads() {
    tDecoderThreads = previous_;
}

Av1PixelLimit::Av1PixelLimit(uint64_t pixels) : previous_(tAv1PixelLimit) {
    tAv1PixelLimit = std::max<uint64_t>(pixels, 1);
}

Av1PixelLimit::~Av1PixelLimit() {
    tAv1PixelLimit = previous_;
}

Av1RgbRequest::Av1RgbRequest(bool hasItemNclx, int itemMatrix, bool itemFullRange) : previous_(tAv1RgbRequest) {
    itemNclx = hasItemNclx;
    matrix = itemMatrix;
    fullRange = itemFullRange;
    tAv1RgbRequest = this;
}

Av1RgbRequest::~Av1RgbRequest() {
    tAv1RgbRequest = previous_;
}

StreamRanges::StreamRanges() : previous_(tStreamRanges) {
    tStreamRanges = this;
}

StreamRanges::~StreamRanges() {
    tStreamRanges = previous_;
}

}  // namespace imaging::heif_container

#include "imaging/codecs/webp.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "imaging/codecs/decoded_picture.h"
#include "imaging/codecs/jpeg_exif.h"
#include "imaging/codecs/library_functions.h"
#include "imaging/parallel.h"

#ifdef _WIN32
// The Windows programs link libwebp; the names only label the tables.
#define IMGBATCH_SONAME_LIBWEBP "libwebp"
#define IMGBATCH_SONAME_LIBWEBPDEMUX "libwebpdemux"
#endif

namespace imaging::webp {

namespace {

// Every function of libwebp and of its demuxer the reader calls, opened the
// first time a file with the RIFF/WEBP signature is read
// (imaging/codecs/library_functions.h); the header's inline wrappers call
// the Internal ones with the version they were compiled against.
#define IMGBATCH_WEBP_FUNCTIONS(X) \
    X(WebPGetFeaturesInternal) X(WebPInitDecoderConfigInternal) X(WebPDecode) X(WebPFreeDecBuffer)
#define IMGBATCH_WEBPDEMUX_FUNCTIONS(X)                                                              \
    X(WebPDemuxInternal) X(WebPDemuxDelete) X(WebPDemuxGetI) X(WebPDemuxGetChunk)                    \
    X(WebPDemuxReleaseChunkIterator) X(WebPDemuxGetFrame) X(WebPDemuxReleaseIterator)

struct WebpFunctions {
    IMGBATCH_WEBP_FUNCTIONS(IMGBATCH_FUNCTION_POINTER)
};
struct WebpDemuxFunctions {
    IMGBATCH_WEBPDEMUX_FUNCTIONS(IMGBATCH_FUNCTION_POINTER)
};

struct Libraries {
    LibraryTable<WebpFunctions> decoder;
    LibraryTable<WebpDemuxFunctions> demux;
    bool loaded() const { return decoder.loaded && demux.loaded; }
    const std::string& error() const { return decoder.loaded ? demux.error : decoder.error; }
};

// Opened once per process; libwebpdemux needs libwebp, so libwebp comes first.
const Libraries& ProcessLibraries() {
    static const Libraries libraries = [] {
        Libraries opened{LibraryTable<WebpFunctions>(IMGBATCH_SONAME_LIBWEBP),
                         LibraryTable<WebpDemuxFunctions>(IMGBATCH_SONAME_LIBWEBPDEMUX)};
        {
            LibraryTable<WebpFunctions>& table = opened.decoder;
            IMGBATCH_WEBP_FUNCTIONS(IMGBATCH_RESOLVE_FUNCTION)
        }
        {
            LibraryTable<WebpDemuxFunctions>& table = opened.demux;
            IMGBATCH_WEBPDEMUX_FUNCTIONS(IMGBATCH_RESOLVE_FUNCTION)
        }
        return opened;
    }();
    return libraries;
}

// For code that runs only after ProcessLibraries() was found loaded.
const WebpFunctions& Webp() { return ProcessLibraries().decoder.functions; }
const WebpDemuxFunctions& Demux() { return ProcessLibraries().demux.functions; }

// What the header's inline WebPGetFeatures and WebPInitDecoderConfig do.
VP8StatusCode GetFeatures(const uint8_t* data, size_t size, WebPBitstreamFeatures* features) {
    return Webp().WebPGetFeaturesInternal(data, size, features, WEBP_DECODER_ABI_VERSION);
}
bool InitDecoderConfig(WebPDecoderConfig& config) {
    return Webp().WebPInitDecoderConfigInternal(&config, WEBP_DECODER_ABI_VERSION) != 0;
}

struct DemuxFree {
    void operator()(WebPDemuxer* demux) const { Demux().WebPDemuxDelete(demux); }
};
struct IteratorRelease {
    void operator()(WebPIterator* iterator) const { Demux().WebPDemuxReleaseIterator(iterator); }
};
struct MemoryFree {
    void operator()(uint8_t* block) const { std::free(block); }
};

// As for HEIF and AVIF: a canvas of more pixels is refused before anything
// is decoded, whatever the depth rule would allow.
constexpr uint64_t kPixelLimit = uint64_t(1) << 28;

// "RIFF", a size, "WEBP".
bool HasSignature(ByteSource source) {
    return source.size >= 12 && std::memcmp(source.data, "RIFF", 4) == 0 &&
           std::memcmp(source.data + 8, "WEBP", 4) == 0;
}

// The payload of the first chunk of `fourcc`, or an empty span.
ByteSource Chunk(const WebPDemuxer* demux, const char* fourcc) {
    WebPChunkIterator chunk;
    ByteSource found;
    if (Demux().WebPDemuxGetChunk(demux, fourcc, 1, &chunk)) found = {chunk.chunk.bytes, chunk.chunk.size};
    Demux().WebPDemuxReleaseChunkIterator(&chunk);
    return found;
}

}  // namespace

bool Read(ByteSource source, Image& image) {
    if (!HasSignature(source)) return image.Fail("WebP: 不是 WebP 文件");
    const Libraries& libraries = ProcessLibraries();
    if (!libraries.loaded()) return image.Fail("WebP: " + libraries.error());
    WebPBitstreamFeatures features;
    if (GetFeatures(source.data, source.size, &features) != VP8_STATUS_OK) {
        return image.Fail("WebP: 文件头损坏");
    }
    const WebPData data = {source.data, source.size};
    // A file cut short is damage: the demuxer must find every chunk whole.
    std::unique_ptr<WebPDemuxer, DemuxFree> demux(Demux().WebPDemuxInternal(&data, 0, nullptr, WEBP_DEMUX_ABI_VERSION));
    if (!demux) return image.Fail("WebP: 文件损坏");

    DecodedPicture picture;
    const ByteSource icc = Chunk(demux.get(), "ICCP");
    picture.colour.icc.assign(icc.data, icc.data + icc.size);
    const ByteSource exif = Chunk(demux.get(), "EXIF");
    // Writers differ on whether the chunk keeps the APP1 identifier.
    size_t tiffStart = 0;
    if (!jpeg::IsExifSegment(exif.data, exif.size, tiffStart)) tiffStart = 0;
    picture.exif = exif.size > tiffStart ? exif.data + tiffStart : nullptr;
    picture.exifSize = exif.size - tiffStart;
    picture.exifOrientation = true;

    // libwebp filters on one thread of its own beside the caller, when a
    // core is free for it; the core goes back before the rows are placed.
    CoreShare cores(2);
    const bool threads = cores.threads() > 1;
    if (features.has_animation) {
        const uint32_t width = Demux().WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
        const uint32_t height = Demux().WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
        if (!PictureAllowed(width, height, 4) || uint64_t(width) * height > kPixelLimit) {
            return image.Fail("WebP: 图像尺寸无效或过大");
        }
        // The first frame as the canvas shows it: its pixels at its place on
        // a transparent canvas (what libwebp's animation decoder gives, which
        // holds two canvases of its own beside ours). The canvas is zeroed
        // memory the system hands over untouched, so what the frame leaves
        // of it costs no memory until it is placed.
        WebPIterator frame;
        if (!Demux().WebPDemuxGetFrame(demux.get(), 1, &frame)) return image.Fail("WebP: 动画损坏");
        const std::unique_ptr<WebPIterator, IteratorRelease> frameHeld(&frame);
        if (frame.x_offset < 0 || frame.y_offset < 0 || frame.width <= 0 || frame.height <= 0 ||
            uint64_t(frame.x_offset) + uint64_t(frame.width) > width ||
            uint64_t(frame.y_offset) + uint64_t(frame.height) > height) {
            return image.Fail("WebP: 动画损坏");
        }
        const size_t stride = size_t(width) * 4;
        std::unique_ptr<uint8_t, MemoryFree> canvas(static_cast<uint8_t*>(std::calloc(height, stride)));
        if (!canvas) return image.Fail("内存不足");
        WebPDecoderConfig config;
        if (!InitDecoderConfig(config)) return image.Fail("WebP: 库版本不符");
        if (GetFeatures(frame.fragment.bytes, frame.fragment.size, &config.input) != VP8_STATUS_OK ||
            config.input.width != frame.width || config.input.height != frame.height) {
            return image.Fail("WebP: 动画损坏");
        }
        uint8_t* const topLeft = canvas.get() + stride * size_t(frame.y_offset) + size_t(frame.x_offset) * 4;
        config.options.use_threads = threads;
        config.output.colorspace = MODE_RGBA;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = topLeft;
        config.output.u.RGBA.stride = int(stride);
        config.output.u.RGBA.size = stride * size_t(frame.height - 1) + size_t(frame.width) * 4;
        const VP8StatusCode status = Webp().WebPDecode(frame.fragment.bytes, frame.fragment.size, &config);
        Webp().WebPFreeDecBuffer(&config.output);
        if (status != VP8_STATUS_OK) return image.Fail("WebP: 图像数据损坏");
        // Blended over the transparent canvas, a transparent pixel leaves it as it was.
        if (frame.blend_method == WEBP_MUX_BLEND) {
            for (int y = 0; y < frame.height; ++y) {
                uint8_t* pixel = topLeft + stride * size_t(y);
                for (int x = 0; x < frame.width; ++x, pixel += 4) {
                    if (pixel[3] == 0) std::memset(pixel, 0, 4);
                }
            }
        }
        picture.width = width;
        picture.height = height;
        picture.channels = 4;
        picture.pixels = canvas.get();
        picture.stride = stride;
        cores.KeepOnly(1);
        return PlacePicture(picture, IMAGE_FORMAT_WEBP, image);
    }

    const uint32_t width = uint32_t(features.width), height = uint32_t(features.height);
    const int channels = features.has_alpha ? 4 : 3;
    if (!PictureAllowed(width, height, channels) || uint64_t(width) * height > kPixelLimit) return image.Fail("WebP: 图像尺寸无效或过大");
    const size_t stride = size_t(width) * channels;
    // Left untouched until decoded: a file that ends early costs the rows it filled.
    std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[stride * height]);
    if (!pixels) return image.Fail("内存不足");
    WebPDecoderConfig config;
    if (!InitDecoderConfig(config)) return image.Fail("WebP: 库版本不符");
    config.options.use_threads = threads;
    config.output.colorspace = channels == 4 ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels.get();
    config.output.u.RGBA.stride = int(stride);
    config.output.u.RGBA.size = stride * height;
    const VP8StatusCode status = Webp().WebPDecode(source.data, source.size, &config);
    Webp().WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return image.Fail("WebP: 图像数据损坏");
    picture.width = width;
    picture.height = height;
    picture.channels = channels;
    picture.pixels = pixels.get();
    picture.stride = stride;
    cores.KeepOnly(1);
    return PlacePicture(picture, IMAGE_FORMAT_WEBP, image);
}

}  // namespace imaging::webp

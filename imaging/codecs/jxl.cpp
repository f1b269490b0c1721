#include "imaging/codecs/jxl.h"

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/codecs/decoded_picture.h"
#include "imaging/codecs/library_functions.h"
#include "imaging/parallel.h"

#ifdef _WIN32
// The Windows programs link libjxl statically; the names only label the tables.
#define IMGBATCH_SONAME_LIBJXL "libjxl"
#define IMGBATCH_SONAME_LIBJXL_THREADS "libjxl_threads"
#endif

namespace imaging::jxl {

// Every function of libjxl and of its thread runner the reader calls, opened
// the first time a JPEG XL file is read (imaging/codecs/library_functions.h).
#define IMGBATCH_JXL_FUNCTIONS(X)                                                                         \
    X(JxlDecoderCreate) X(JxlDecoderDestroy) X(JxlDecoderGetBoxType) X(JxlDecoderSetBoxBuffer)            \
    X(JxlDecoderReleaseBoxBuffer) X(JxlDecoderSetParallelRunner) X(JxlDecoderSubscribeEvents)             \
    X(JxlDecoderSetKeepOrientation) X(JxlDecoderSetUnpremultiplyAlpha) X(JxlDecoderSetCoalescing)         \
    X(JxlDecoderSetInput) X(JxlDecoderCloseInput) X(JxlDecoderSetDecompressBoxes) X(JxlDecoderProcessInput) \
    X(JxlDecoderGetBasicInfo) X(JxlDecoderGetExtraChannelInfo) X(JxlDecoderSetPreferredColorProfile)      \
    X(JxlDecoderGetICCProfileSize) X(JxlDecoderGetColorAsICCProfile) X(JxlDecoderGetFrameHeader)          \
    X(JxlDecoderSkipCurrentFrame) X(JxlDecoderImageOutBufferSize) X(JxlDecoderSetImageOutBuffer)
#define IMGBATCH_JXL_THREADS_FUNCTIONS(X) \
    X(JxlThreadParallelRunnerCreate) X(JxlThreadParallelRunnerDestroy) X(JxlThreadParallelRunner)

struct JxlFunctions {
    IMGBATCH_JXL_FUNCTIONS(IMGBATCH_FUNCTION_POINTER)
};
struct JxlThreadsFunctions {
    IMGBATCH_JXL_THREADS_FUNCTIONS(IMGBATCH_FUNCTION_POINTER)
};

struct Libraries {
    LibraryTable<JxlFunctions> decoder;
    LibraryTable<JxlThreadsFunctions> threads;
    bool loaded() const { return decoder.loaded && threads.loaded; }
    const std::string& error() const { return decoder.loaded ? threads.error : decoder.error; }
};

OpenedLibraries OpenLibraries(const char* decoderSoname, const char* threadsSoname) {
    OpenedLibraries libraries(
        new Libraries{LibraryTable<JxlFunctions>(decoderSoname), LibraryTable<JxlThreadsFunctions>(threadsSoname)});
    {
        LibraryTable<JxlFunctions>& table = libraries->decoder;
        IMGBATCH_JXL_FUNCTIONS(IMGBATCH_RESOLVE_FUNCTION)
    }
    {
        LibraryTable<JxlThreadsFunctions>& table = libraries->threads;
        IMGBATCH_JXL_THREADS_FUNCTIONS(IMGBATCH_RESOLVE_FUNCTION)
    }
    return libraries;
}

void LibrariesFree::operator()(Libraries* libraries) const { delete libraries; }

namespace {

// Opened once per process, the first time a file bearing the signature is read.
const Libraries& ProcessLibraries() {
    static const OpenedLibraries libraries =
        OpenLibraries(IMGBATCH_SONAME_LIBJXL, IMGBATCH_SONAME_LIBJXL_THREADS);
    return *libraries;
}

struct DecoderFree {
    const JxlFunctions& jxl;
    void operator()(JxlDecoder* decoder) const { jxl.JxlDecoderDestroy(decoder); }
};
// The runner's threads are joined when it is destroyed, before Read returns.
struct RunnerFree {
    const JxlThreadsFunctions& threads;
    void operator()(void* runner) const { threads.JxlThreadParallelRunnerDestroy(runner); }
};
struct MemoryFree {
    void operator()(uint8_t* block) const { std::free(block); }
};

// sRGB as libjxl describes a colour encoding (what JxlColorEncodingSetToSRGB
// gives, which only the encoder's library has).
JxlColorEncoding Srgb(bool grey) {
    JxlColorEncoding encoding{};
    encoding.color_space = grey ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
    encoding.white_point = JXL_WHITE_POINT_D65;
    encoding.primaries = JXL_PRIMARIES_SRGB;
    encoding.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
    encoding.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
    return encoding;
}

// The EXIF box's content as it arrives (decompressed from a brob box by
// libjxl), kept for the resolution of its TIFF header.
class ExifBox {
public:
    explicit ExifBox(const JxlFunctions& jxl) : jxl_(jxl) {}
    // At JXL_DEC_BOX: ends the box before, and starts taking this one if it
    // is the first Exif box.
    void Begin(JxlDecoder* dec) {
        End(dec);
        JxlBoxType type;
        if (!bytes_.empty() || jxl_.JxlDecoderGetBoxType(dec, type, JXL_TRUE) != JXL_DEC_SUCCESS ||
            std::memcmp(type, "Exif", 4) != 0) {
            return;
        }
        bytes_.resize(kFirstSize);
        taking_ = jxl_.JxlDecoderSetBoxBuffer(dec, bytes_.data(), bytes_.size()) == JXL_DEC_SUCCESS;
        if (!taking_) bytes_.clear();
    }
    // At JXL_DEC_BOX_NEED_MORE_OUTPUT: a larger buffer, up to a limit beyond
    // which the box is not taken at all.
    void Grow(JxlDecoder* dec) {
        if (!taking_) return;
        const size_t used = bytes_.size() - jxl_.JxlDecoderReleaseBoxBuffer(dec);
        taking_ = false;
        if (bytes_.size() >= kLimit) {
            bytes_.clear();
            return;
        }
        bytes_.resize(bytes_.size() * 2);
        taking_ = jxl_.JxlDecoderSetBoxBuffer(dec, bytes_.data() + used, bytes_.size() - used) == JXL_DEC_SUCCESS;
        if (!taking_) bytes_.clear();
    }
    void End(JxlDecoder* dec) {
        if (!taking_) return;
        bytes_.resize(bytes_.size() - jxl_.JxlDecoderReleaseBoxBuffer(dec));
        taking_ = false;
    }
    // The box begins with the offset of the TIFF header after these 4 bytes.
    void PutInto(DecodedPicture& picture) const {
        if (taking_ || bytes_.size() < 4) return;
        const uint64_t offset = uint64_t(bytes_[0]) << 24 | bytes_[1] << 16 | bytes_[2] << 8 | bytes_[3];
        if (offset >= bytes_.size() - 4) return;
        picture.exif = bytes_.data() + 4 + offset;
        picture.exifSize = bytes_.size() - 4 - size_t(offset);
    }

private:
    const JxlFunctions& jxl_;
    static constexpr size_t kFirstSize = 4096;
    static constexpr size_t kLimit = size_t(1) << 20;
    std::vector<uint8_t> bytes_;
    bool taking_ = false;
};

// A canvas (or a frame) of more pixels is refused before anything is
// decoded, as for HEIF and AVIF: libjxl 0.7 holds a frame as floating-point
// planes, and it ends the process where such a plane cannot be had.
constexpr uint64_t kPixelLimit = uint64_t(1) << 28;

// The first layer of the first frame shown, as libjxl hands it over without
// blending, and where it lies on the canvas.
struct Layer {
    int64_t x0 = 0, y0 = 0;
    uint32_t width = 0, height = 0;
};

enum class Outcome { Read, Refused, NeedsBlending };

// Reads the file once: the picture from the first frame shown, then the
// rest of the codestream walked to its end (later frames skipped, their
// data still there to be found) and the boxes after it. `coalesce`: libjxl
// blends the frame on a canvas of its own; else a frame that is one layer
// is placed on our canvas here, and one made of layers is NeedsBlending.
Outcome ReadOnce(const Libraries& libraries, ByteSource source, Image& image, bool coalesce) {
    const JxlFunctions& jxl = libraries.decoder.functions;
    const JxlThreadsFunctions& threads = libraries.threads.functions;
    std::unique_ptr<JxlDecoder, DecoderFree> decoder(jxl.JxlDecoderCreate(nullptr), DecoderFree{jxl});
    if (!decoder) return image.Fail("内存不足"), Outcome::Refused;
    JxlDecoder* dec = decoder.get();
    auto refuse = [&](const char* what) {
        image.Fail(what);
        return Outcome::Refused;
    };
    // The runner's workers are the cores this call's share holds (the caller
    // waits while they work; none: the caller runs every task itself).
    CoreShare cores(CoreCount());
    std::unique_ptr<void, RunnerFree> runner(
        threads.JxlThreadParallelRunnerCreate(nullptr, cores.threads() > 1 ? cores.threads() : 0), RunnerFree{threads});
    if (runner && jxl.JxlDecoderSetParallelRunner(dec, threads.JxlThreadParallelRunner, runner.get()) != JXL_DEC_SUCCESS) {
        return refuse("JPEG XL: 无法设置线程");
    }
    // The orientation is applied with the other readers' transform; alpha
    // comes unmultiplied.
    if (jxl.JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FRAME |
                                           JXL_DEC_FULL_IMAGE | JXL_DEC_BOX) != JXL_DEC_SUCCESS ||
        jxl.JxlDecoderSetKeepOrientation(dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
        jxl.JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
        jxl.JxlDecoderSetCoalescing(dec, coalesce ? JXL_TRUE : JXL_FALSE) != JXL_DEC_SUCCESS ||
        jxl.JxlDecoderSetInput(dec, source.data, source.size) != JXL_DEC_SUCCESS) {
        return refuse("JPEG XL: 解码器设置失败");
    }
    jxl.JxlDecoderCloseInput(dec);
    // An EXIF box compressed in a brob box (as cjxl writes it) is read too;
    // a libjxl without Brotli leaves such boxes unread.
    jxl.JxlDecoderSetDecompressBoxes(dec, JXL_TRUE);
    ExifBox exif(jxl);
    bool decoded = false;

    JxlBasicInfo info{};
    JxlPixelFormat format{};
    DecodedPicture picture;
    Layer layer;
    size_t sampleBytes = 1;
    std::unique_ptr<uint8_t[]> pixels;
    std::unique_ptr<uint8_t, MemoryFree> canvas;
    // The later frames' pixels, decoded only to check their data, one after another.
    std::unique_ptr<uint8_t[]> scratch;
    size_t scratchSize = 0;
    uint64_t checkedPixels = kPixelLimit;
    for (;;) {
        const JxlDecoderStatus status = jxl.JxlDecoderProcessInput(dec);
        switch (status) {
            case JXL_DEC_BASIC_INFO: {
                if (jxl.JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS) return refuse("JPEG XL: 文件头损坏");
                // CMYK keeps its black ink in an extra channel, which the
                // colour channels alone would show as no ink at all (white):
                // refused rather than shown so.
                for (uint32_t extra = 0; extra < info.num_extra_channels; ++extra) {
                    JxlExtraChannelInfo channel{};
                    if (jxl.JxlDecoderGetExtraChannelInfo(dec, extra, &channel) == JXL_DEC_SUCCESS &&
                        channel.type == JXL_CHANNEL_BLACK) {
                        return refuse("JPEG XL: 不支持 CMYK");
                    }
                }
                const int colours = info.num_color_channels == 1 ? 1 : 3;
                picture.channels = colours + (info.alpha_bits > 0 ? 1 : 0);
                if (!PictureAllowed(info.xsize, info.ysize, picture.channels) ||
                    uint64_t(info.xsize) * info.ysize > kPixelLimit) {
                    return refuse("JPEG XL: 图像尺寸无效或过大");
                }
                picture.width = info.xsize;
                picture.height = info.ysize;
                picture.orientation = int(info.orientation);
                // Deeper samples come as 16 bits over their whole range.
                picture.bits = info.bits_per_sample > 8 || info.exponent_bits_per_sample > 0 ? 16 : 8;
                sampleBytes = picture.bits > 8 ? 2 : 1;
                format = {uint32_t(picture.channels), picture.bits > 8 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                          JXL_NATIVE_ENDIAN, 0};
                break;
            }
            case JXL_DEC_COLOR_ENCODING: {
                // Pictures kept in their own space are decoded in it and
                // converted here; the others (XYB) the decoder renders in sRGB.
                if (!info.uses_original_profile) {
                    const JxlColorEncoding srgb = Srgb(info.num_color_channels == 1);
                    if (jxl.JxlDecoderSetPreferredColorProfile(dec, &srgb) == JXL_DEC_SUCCESS) break;
                }
                size_t size = 0;
                if (jxl.JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) ==
                        JXL_DEC_SUCCESS && size > 0 && size <= source.size + (size_t(1) << 20)) {
                    picture.colour.icc.resize(size);
                    if (jxl.JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                                       picture.colour.icc.data(), size) != JXL_DEC_SUCCESS) {
                        picture.colour.icc.clear();
                    }
                }
                break;
            }
            case JXL_DEC_FRAME: {
                JxlFrameHeader header{};
                if (jxl.JxlDecoderGetFrameHeader(dec, &header) != JXL_DEC_SUCCESS) return refuse("JPEG XL: 图像数据损坏");
                if (decoded) {
                    // A later frame: decoded to no purpose but to find its
                    // data whole (libjxl 0.7 skips a frame without looking
                    // whether its data is there), as long as the frames so
                    // checked stay within the pixels of one picture; past
                    // that, the rest are skipped.
                    const uint64_t frame = uint64_t(header.layer_info.xsize) * header.layer_info.ysize;
                    checkedPixels = frame <= checkedPixels ? checkedPixels - frame : 0;
                    break;
                }
                if (coalesce) break;
                const JxlLayerInfo& own = header.layer_info;
                // A frame shown as it stands: the only layer of the first
                // frame, over nothing (the canvas starts transparent black),
                // so replacing, blending or adding all give its own pixels.
                const bool shown = header.is_last || (info.have_animation && header.duration != 0);
                const JxlBlendMode mode = own.blend_info.blendmode;
                if (!shown || (mode != JXL_BLEND_REPLACE && mode != JXL_BLEND_BLEND && mode != JXL_BLEND_ADD)) {
                    return Outcome::NeedsBlending;
                }
                if (own.xsize == 0 || own.ysize == 0 || uint64_t(own.xsize) * own.ysize > kPixelLimit) {
                    return refuse("JPEG XL: 图像尺寸无效或过大");
                }
                layer = {own.crop_x0, own.crop_y0, own.xsize, own.ysize};
                break;
            }
            case JXL_DEC_BOX:
                exif.Begin(dec);
                break;
            case JXL_DEC_BOX_NEED_MORE_OUTPUT:
                exif.Grow(dec);
                break;
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
                size_t size = 0;
                if (decoded && checkedPixels == 0) {
                    if (jxl.JxlDecoderSkipCurrentFrame(dec) != JXL_DEC_SUCCESS) return refuse("JPEG XL: 图像数据损坏");
                    break;
                }
                if (decoded) {
                    if (jxl.JxlDecoderImageOutBufferSize(dec, &format, &size) != JXL_DEC_SUCCESS) {
                        return refuse("JPEG XL: 图像数据损坏");
                    }
                    if (size > scratchSize) {
                        scratch.reset(new (std::nothrow) uint8_t[size]);
                        scratchSize = scratch ? size : 0;
                        if (!scratch) return refuse("内存不足");
                    }
                    if (jxl.JxlDecoderSetImageOutBuffer(dec, &format, scratch.get(), size) != JXL_DEC_SUCCESS) {
                        return refuse("JPEG XL: 图像数据损坏");
                    }
                    break;
                }
                if (jxl.JxlDecoderImageOutBufferSize(dec, &format, &size) != JXL_DEC_SUCCESS) {
                    return refuse("JPEG XL: 图像数据损坏");
                }
                // Left untouched until decoded into.
                pixels.reset(new (std::nothrow) uint8_t[size]);
                if (!pixels) return refuse("内存不足");
                if (jxl.JxlDecoderSetImageOutBuffer(dec, &format, pixels.get(), size) != JXL_DEC_SUCCESS) {
                    return refuse("JPEG XL: 图像数据损坏");
                }
                break;
            }
            case JXL_DEC_FULL_IMAGE: {
                if (decoded) break;
                // The first frame shown is the picture; the later frames of
                // an animation are read to the end of the codestream, so
                // that a file that ends inside one is found cut. Boxes after
                // the codestream (an EXIF box may follow it) are still read.
                decoded = true;
                const size_t pixelBytes = size_t(picture.channels) * sampleBytes;
                if (coalesce || (layer.x0 == 0 && layer.y0 == 0 && layer.width == picture.width &&
                                 layer.height == picture.height)) {
                    picture.pixels = pixels.get();
                    picture.stride = size_t(picture.width) * pixelBytes;
                    break;
                }
                // A layer unlike the canvas: its pixels where it lies, the
                // rest the canvas's transparent black, in zeroed memory the
                // system hands over untouched.
                const size_t stride = size_t(picture.width) * pixelBytes;
                canvas.reset(static_cast<uint8_t*>(std::calloc(picture.height, stride)));
                if (!canvas) return refuse("内存不足");
                const int64_t left = std::max<int64_t>(layer.x0, 0), top = std::max<int64_t>(layer.y0, 0);
                const int64_t right = std::min<int64_t>(layer.x0 + layer.width, picture.width);
                const int64_t bottom = std::min<int64_t>(layer.y0 + layer.height, picture.height);
                const size_t layerStride = size_t(layer.width) * pixelBytes;
                for (int64_t y = top; y < bottom && left < right; ++y) {
                    std::memcpy(canvas.get() + stride * size_t(y) + size_t(left) * pixelBytes,
                                pixels.get() + layerStride * size_t(y - layer.y0) + size_t(left - layer.x0) * pixelBytes,
                                size_t(right - left) * pixelBytes);
                }
                pixels.reset();
                picture.pixels = canvas.get();
                picture.stride = stride;
                break;
            }
            case JXL_DEC_SUCCESS:
                if (!decoded) return refuse("JPEG XL: 没有图像");
                exif.End(dec);
                exif.PutInto(picture);
                // The decoder's threads end, and their cores go back, before the rows are placed.
                decoder.reset();
                runner.reset();
                cores.KeepOnly(1);
                return PlacePicture(picture, IMAGE_FORMAT_JXL, image) ? Outcome::Read : Outcome::Refused;
            case JXL_DEC_NEED_MORE_INPUT:
                return refuse("JPEG XL: 文件不完整");
            default:
                return refuse("JPEG XL: 图像数据损坏");
        }
    }
}

}  // namespace

bool HasSignature(ByteSource source) {
    static constexpr uint8_t kCodestream[] = {0xFF, 0x0A};
    static constexpr uint8_t kContainer[] = {0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    auto startsWith = [&](const uint8_t* bytes, size_t count) {
        return source.size >= count && std::memcmp(source.data, bytes, count) == 0;
    };
    return startsWith(kCodestream, sizeof kCodestream) || startsWith(kContainer, sizeof kContainer);
}

bool Read(const Libraries& libraries, ByteSource source, Image& image) {
    if (!HasSignature(source)) return image.Fail("JPEG XL: 不是 JPEG XL 文件");
    if (!libraries.loaded()) return image.Fail("JPEG XL: " + libraries.error());
    // Most files' first frame is one layer, placed here at the cost of its
    // own pixels; one of several layers is blended by libjxl, on a canvas of
    // the whole picture.
    Outcome outcome = ReadOnce(libraries, source, image, false);
    if (outcome == Outcome::NeedsBlending) outcome = ReadOnce(libraries, source, image, true);
    return outcome == Outcome::Read;
}

bool Read(ByteSource source, Image& image) {
    // The signature first: every file detection tries on later readers
    // passes through here, and none of them opens libjxl.
    if (!HasSignature(source)) return image.Fail("JPEG XL: 不是 JPEG XL 文件");
    return Read(ProcessLibraries(), source, image);
}

}  // namespace imaging::jxl

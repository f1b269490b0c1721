#include "imaging/codecs/jxl.h"

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/codecs/decoded_picture.h"
#include "imaging/parallel.h"

namespace imaging::jxl {

namespace {

struct DecoderFree {
    void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};
// The runner's threads are joined when it is destroyed, before Read returns.
struct RunnerFree {
    void operator()(void* runner) const { JxlThreadParallelRunnerDestroy(runner); }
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
    // At JXL_DEC_BOX: ends the box before, and starts taking this one if it
    // is the first Exif box.
    void Begin(JxlDecoder* dec) {
        End(dec);
        JxlBoxType type;
        if (!bytes_.empty() || JxlDecoderGetBoxType(dec, type, JXL_TRUE) != JXL_DEC_SUCCESS ||
            std::memcmp(type, "Exif", 4) != 0) {
            return;
        }
        bytes_.resize(kFirstSize);
        taking_ = JxlDecoderSetBoxBuffer(dec, bytes_.data(), bytes_.size()) == JXL_DEC_SUCCESS;
        if (!taking_) bytes_.clear();
    }
    // At JXL_DEC_BOX_NEED_MORE_OUTPUT: a larger buffer, up to a limit beyond
    // which the box is not taken at all.
    void Grow(JxlDecoder* dec) {
        if (!taking_) return;
        const size_t used = bytes_.size() - JxlDecoderReleaseBoxBuffer(dec);
        taking_ = false;
        if (bytes_.size() >= kLimit) {
            bytes_.clear();
            return;
        }
        bytes_.resize(bytes_.size() * 2);
        taking_ = JxlDecoderSetBoxBuffer(dec, bytes_.data() + used, bytes_.size() - used) == JXL_DEC_SUCCESS;
        if (!taking_) bytes_.clear();
    }
    void End(JxlDecoder* dec) {
        if (!taking_) return;
        bytes_.resize(bytes_.size() - JxlDecoderReleaseBoxBuffer(dec));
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
    static constexpr size_t kFirstSize = 4096;
    static constexpr size_t kLimit = size_t(1) << 20;
    std::vector<uint8_t> bytes_;
    bool taking_ = false;
};

}  // namespace

bool Read(ByteSource source, Image& image) {
    const JxlSignature signature = JxlSignatureCheck(source.data, source.size);
    if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER) {
        return image.Fail("JPEG XL: 不是 JPEG XL 文件");
    }
    std::unique_ptr<JxlDecoder, DecoderFree> decoder(JxlDecoderCreate(nullptr));
    if (!decoder) return image.Fail("内存不足");
    JxlDecoder* dec = decoder.get();
    // The runner's workers are the cores this call's share holds (the caller
    // waits while they work; none: the caller runs every task itself).
    CoreShare cores(CoreCount());
    std::unique_ptr<void, RunnerFree> runner(
        JxlThreadParallelRunnerCreate(nullptr, cores.threads() > 1 ? cores.threads() : 0));
    if (runner && JxlDecoderSetParallelRunner(dec, JxlThreadParallelRunner, runner.get()) != JXL_DEC_SUCCESS) {
        return image.Fail("JPEG XL: 无法设置线程");
    }
    // The orientation is applied with the other readers' transform; alpha
    // comes unmultiplied.
    if (JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE |
                                           JXL_DEC_BOX) != JXL_DEC_SUCCESS ||
        JxlDecoderSetKeepOrientation(dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(dec, source.data, source.size) != JXL_DEC_SUCCESS) {
        return image.Fail("JPEG XL: 解码器设置失败");
    }
    JxlDecoderCloseInput(dec);
    // An EXIF box compressed in a brob box (as cjxl writes it) is read too;
    // a libjxl without Brotli leaves such boxes unread.
    JxlDecoderSetDecompressBoxes(dec, JXL_TRUE);
    ExifBox exif;
    bool decoded = false;

    JxlBasicInfo info{};
    JxlPixelFormat format{};
    DecodedPicture picture;
    std::unique_ptr<uint8_t[]> pixels;
    // The decoder's threads end, and their cores go back, before the rows are placed.
    auto finish = [&] {
        decoder.reset();
        runner.reset();
        cores.KeepOnly(1);
        return PlacePicture(picture, IMAGE_FORMAT_JXL, image);
    };
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
        switch (status) {
            case JXL_DEC_BASIC_INFO: {
                if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS) return image.Fail("JPEG XL: 文件头损坏");
                // CMYK keeps its black ink in an extra channel, which the
                // colour channels alone would show as no ink at all (white):
                // refused rather than shown so.
                for (uint32_t extra = 0; extra < info.num_extra_channels; ++extra) {
                    JxlExtraChannelInfo channel{};
                    if (JxlDecoderGetExtraChannelInfo(dec, extra, &channel) == JXL_DEC_SUCCESS &&
                        channel.type == JXL_CHANNEL_BLACK) {
                        return image.Fail("JPEG XL: 不支持 CMYK");
                    }
                }
                const int colours = info.num_color_channels == 1 ? 1 : 3;
                picture.channels = colours + (info.alpha_bits > 0 ? 1 : 0);
                if (!PictureAllowed(info.xsize, info.ysize, picture.channels)) {
                    return image.Fail("JPEG XL: 图像尺寸无效或过大");
                }
                picture.width = info.xsize;
                picture.height = info.ysize;
                picture.orientation = int(info.orientation);
                // Deeper samples come as 16 bits over their whole range.
                picture.bits = info.bits_per_sample > 8 || info.exponent_bits_per_sample > 0 ? 16 : 8;
                format = {uint32_t(picture.channels), picture.bits > 8 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                          JXL_NATIVE_ENDIAN, 0};
                break;
            }
            case JXL_DEC_COLOR_ENCODING: {
                // Pictures kept in their own space are decoded in it and
                // converted here; the others (XYB) the decoder renders in sRGB.
                if (!info.uses_original_profile) {
                    const JxlColorEncoding srgb = Srgb(info.num_color_channels == 1);
                    if (JxlDecoderSetPreferredColorProfile(dec, &srgb) == JXL_DEC_SUCCESS) break;
                }
                size_t size = 0;
                if (JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) ==
                        JXL_DEC_SUCCESS && size > 0 && size <= source.size + (size_t(1) << 20)) {
                    picture.colour.icc.resize(size);
                    if (JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                                       picture.colour.icc.data(), size) != JXL_DEC_SUCCESS) {
                        picture.colour.icc.clear();
                    }
                }
                break;
            }
            case JXL_DEC_BOX:
                exif.Begin(dec);
                break;
            case JXL_DEC_BOX_NEED_MORE_OUTPUT:
                exif.Grow(dec);
                break;
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
                // The next frame of an animation: the first is the picture.
                if (decoded) {
                    exif.End(dec);
                    exif.PutInto(picture);
                    return finish();
                }
                size_t size = 0;
                if (JxlDecoderImageOutBufferSize(dec, &format, &size) != JXL_DEC_SUCCESS) {
                    return image.Fail("JPEG XL: 图像数据损坏");
                }
                // Left untouched until decoded into.
                pixels.reset(new (std::nothrow) uint8_t[size]);
                if (!pixels) return image.Fail("内存不足");
                if (JxlDecoderSetImageOutBuffer(dec, &format, pixels.get(), size) != JXL_DEC_SUCCESS) {
                    return image.Fail("JPEG XL: 图像数据损坏");
                }
                picture.pixels = pixels.get();
                picture.stride = size / picture.height;
                break;
            }
            case JXL_DEC_FULL_IMAGE:
                // The first frame is the picture; the rest of an animation is
                // not decoded. Boxes after the codestream (an EXIF box may
                // follow it) are still read.
                decoded = true;
                break;
            case JXL_DEC_SUCCESS:
                if (!decoded) return image.Fail("JPEG XL: 没有图像");
                exif.End(dec);
                exif.PutInto(picture);
                return finish();
            case JXL_DEC_NEED_MORE_INPUT:
                return image.Fail("JPEG XL: 文件不完整");
            default:
                return image.Fail("JPEG XL: 图像数据损坏");
        }
    }
}

}  // namespace imaging::jxl

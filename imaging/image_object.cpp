#include "imaging/image_object.h"

#include <new>

#include "imaging/byte_sink.h"
#include "imaging/codecs/library_functions.h"
#include "imaging/codecs/registry.h"
#include "imaging/reduction.h"
#include "imaging/worker_buffers.h"
#include "platform/filesystem.h"

namespace imaging {

namespace {

constexpr char kUnknownFormatError[] = "解码: 未知或错误的图像格式";

// Tries one reader on a fresh image that starts from the default settings, so
// that nothing read from an earlier file carries over into this one. A
// refusal is classified from the reader's text, the one place that does so:
// every reader words memory as "内存不足" and a size it will not hold with
// "过大" (a header that declares a side of 0 says so too, and is damage); a
// reader whose library could not be opened did not read the file at all.
bool TryReader(const Codec& codec, ByteSource source, Image& candidate, ReadRefusal& refusal) {
    candidate.FreeBitmap();
    candidate.settings = ImageSettings{};
    candidate.settings.formatCode = codec.formatCode;
    candidate.SetLastError("");
    ResetEmptySideSeen();
    // Memory that cannot be had inside a reader is a refusal like any other.
    try {
        if (codec.read(source, candidate)) {
            refusal = ReadRefusal::kNone;
            return true;
        }
    } catch (const std::bad_alloc&) {
        candidate.SetLastError("内存不足");
    }
    candidate.FreeBitmap();
    const std::string& text = candidate.LastError();
    if (text.find("内存不足") != std::string::npos) {
        refusal = ReadRefusal::kNoMemory;
    } else if (text.find(kCannotLoadLibrary) != std::string::npos) {
        refusal = ReadRefusal::kCannotOpen;
    } else if (text.find("过大") != std::string::npos && !EmptySideSeen()) {
        refusal = ReadRefusal::kTooLarge;
    } else {
        refusal = ReadRefusal::kDamaged;
    }
    return false;
}

}  // namespace

bool Decode(ByteSource source, int32_t formatCode, Image& image) {
    ReadRefusal refusal;
    return Decode(source, formatCode, image, refusal);
}

bool Decode(ByteSource source, int32_t formatCode, Image& image, ReadRefusal& refusal) {
    Image candidate;
    if (formatCode >= 1 && formatCode <= kLastImageFormat) {
        const Codec* codec = CodecForFormat(formatCode);
        refusal = ReadRefusal::kNotRecognised;
        if (codec && TryReader(*codec, source, candidate, refusal)) {
            image.TakeFrom(candidate);
            return true;
        }
        image.SetLastError(candidate.LastError());
        return false;
    }
    // The refusal of the first reader that knew the signature is the file's;
    // the others only said it is not theirs.
    std::string keptError = kUnknownFormatError;
    refusal = ReadRefusal::kNotRecognised;
    for (const Codec& codec : DetectionOrder()) {
        ReadRefusal readerRefusal;
        if (TryReader(codec, source, candidate, readerRefusal)) {
            image.TakeFrom(candidate);
            refusal = ReadRefusal::kNone;
            return true;
        }
        if (refusal == ReadRefusal::kNotRecognised && codec.recognises && codec.recognises(source)) {
            refusal = readerRefusal;
            keptError = candidate.LastError();
        }
    }
    image.SetLastError(keptError);
    return false;
}

bool DecodeBytes(const uint8_t* data, size_t size, Image& image) {
    return Decode(ByteSource{data, size}, IMAGE_FORMAT_UNKNOWN, image);
}

bool EncodeSafeCheck(Image& image) {
    if (!image.IsValid()) return image.Fail("没有图像!!!");
    return true;
}

bool Save(Image& image, const std::string& path, int32_t formatCode) {
    platform::AtomicOutputFile file;
    if (!WriteUncommitted(image, path, formatCode, file)) return false;
    if (!file.Commit()) return image.Fail("写入文件失败");
    return true;
}

bool WriteUncommitted(Image& image, const std::string& path, int32_t formatCode, platform::AtomicOutputFile& file) {
    if (!file.Open(path)) return image.Fail("无法创建文件");
    const Codec* codec = formatCode >= 1 && formatCode <= kLastImageFormat ? CodecForFormat(formatCode) : nullptr;
    if (!codec || !codec->write) return image.Fail("编码: 未知的图像格式");
    if (!EncodeSafeCheck(image)) return false;
    FileSink sink(file);
    try {
        if (!codec->write(image, sink)) return false;
    } catch (const std::bad_alloc&) {
        return image.Fail("内存不足");
    }
    if (!sink.Flush()) return image.Fail("写入文件失败");
    return true;
}

ImageObject::ImageObject() = default;
ImageObject::~ImageObject() = default;

bool ImageObject::DecodeFromFile(const std::string& path, int32_t formatCode) {
    refusal_ = ReadRefusal::kNotRecognised;
    if (path.size() < 4) return false;
    if (!image_) {
        image_.reset(new (std::nothrow) Image);
        if (!image_) {
            refusal_ = ReadRefusal::kNoMemory;
            return false;
        }
    }
    platform::MappedFile file;
    WorkerBuffers* buffers = CurrentWorkerBuffers();
    if (!file.Open(path, buffers ? &buffers->input() : nullptr)) {
        image_->SetLastError("无法打开文件");
        refusal_ = ReadRefusal::kCannotOpen;
        return false;
    }
    const ByteSource source{file.data(), file.size()};
    // A named format is tried first; when it refuses, detection by content
    // runs, and the named reader's error text is what remains.
    if (formatCode >= 1 && formatCode <= kLastImageFormat) {
        if (Decode(source, formatCode, *image_, refusal_)) return true;
        const std::string remembered = image_->LastError();
        const ReadRefusal rememberedRefusal = refusal_;
        if (Decode(source, IMAGE_FORMAT_UNKNOWN, *image_, refusal_)) return true;
        image_->SetLastError(remembered);
        refusal_ = rememberedRefusal;
        return false;
    }
    return Decode(source, IMAGE_FORMAT_UNKNOWN, *image_, refusal_);
}

bool ImageObject::IsValid() const {
    return image_ && image_->IsValid();
}

int16_t ImageObject::GetBpp() const {
    return image_ ? static_cast<int16_t>(image_->BitsPerPixel()) : 0;
}

uint8_t* ImageObject::GetDIB() {
    return image_ ? image_->Dib() : nullptr;
}

bool ImageObject::EecodeToFile(const std::string& path, int32_t formatCode) {
    if (!image_ || path.size() < 4) return false;
    return Save(*image_, path, formatCode);
}

bool ImageObject::DecreaseBpp(uint32_t bitsPerPixel, bool errorDiffusion, const std::vector<RgbQuad>* palette,
                              uint32_t clrImportant) {
    if (!image_) return false;
    try {
        return imaging::DecreaseBpp(*image_, bitsPerPixel, errorDiffusion, palette, clrImportant);
    } catch (const std::bad_alloc&) {
        return image_->Fail("内存不足");
    }
}

void ImageObject::Free() {
    image_.reset();
}

}  // namespace imaging

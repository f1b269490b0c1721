// The batch run's handle on one image: empty until the first DecodeFromFile,
// then live with exactly one Image until Free.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/byte_source.h"
#include "imaging/image.h"

namespace platform {
class AtomicOutputFile;
}

namespace imaging {

// Why a file was not read, as far as the readers can tell.
enum class ReadRefusal {
    kNone,
    kCannotOpen,     // not opened or mapped (no access, not a regular file), or its reader's library not
                     // to be had
    kNotRecognised,  // no reader knew its signature
    kDamaged,        // a reader that knew it found it broken or unsupported
    kTooLarge,       // a reader that knew it refused the picture's size
    kNoMemory,       // memory for the picture could not be had
};

class ImageObject {
public:
    ImageObject();
    ~ImageObject();
    ImageObject(const ImageObject&) = delete;
    ImageObject& operator=(const ImageObject&) = delete;

    // Reads the file at `path`; code 0 detects the format by content. On
    // failure the image held before stays.
    bool DecodeFromFile(const std::string& path, int32_t formatCode);
    bool IsValid() const;
    int16_t GetBpp() const;
    uint8_t* GetDIB();
    // Writes the image to `path` in the format `formatCode`. The file is put in
    // place only when the writer succeeded; after a failure whatever stood at
    // `path` is unchanged.
    bool EecodeToFile(const std::string& path, int32_t formatCode);
    // Rebuilds the image at a lower depth (see imaging/reduction.h).
    bool DecreaseBpp(uint32_t bitsPerPixel, bool errorDiffusion, const std::vector<RgbQuad>* palette,
                     uint32_t clrImportant);
    void Free();

    bool IsLive() const { return image_ != nullptr; }
    // Why the last DecodeFromFile failed; kNone after a success.
    ReadRefusal LastRefusal() const { return refusal_; }
    Image* image() { return image_.get(); }
    const Image* image() const { return image_.get(); }

private:
    std::unique_ptr<Image> image_;
    ReadRefusal refusal_ = ReadRefusal::kNone;
};

// Detection and the single-format read, on bytes already in memory (the
// file's content). `image` is replaced only on success. After a failed
// detection the last-error text is that of the first reader that knew the
// file's signature, else the unknown-format text; `refusal` says which kind.
bool Decode(ByteSource source, int32_t formatCode, Image& image);
bool Decode(ByteSource source, int32_t formatCode, Image& image, ReadRefusal& refusal);
// Decodes in memory with format code 0 (fuzzing, tests).
bool DecodeBytes(const uint8_t* data, size_t size, Image& image);
// Opens `path` and runs the writer for `formatCode`, committing only on success.
bool Save(Image& image, const std::string& path, int32_t formatCode);
// The same up to the commit: the whole file written into `file`, which the
// caller commits (or discards) when its turn comes.
bool WriteUncommitted(Image& image, const std::string& path, int32_t formatCode, platform::AtomicOutputFile& file);
// Every writer first refuses an image without a bitmap.
bool EncodeSafeCheck(Image& image);

}  // namespace imaging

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
    Image* image() { return image_.get(); }
    const Image* image() const { return image_.get(); }

private:
    std::unique_ptr<Image> image_;
};

// Detection and the single-format read, on bytes already in memory (the
// file's content). `image` is replaced only on success.
bool Decode(ByteSource source, int32_t formatCode, Image& image);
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

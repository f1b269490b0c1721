// The image in memory: one Windows device-independent bitmap block (a 40-byte
// BITMAPINFOHEADER, an RGBQUAD palette, bottom-up rows padded to 4 bytes) at
// 1, 4, 8 or 24 bits per pixel, an optional alpha layer kept apart, and the
// settings record that readers fill and writers read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/formats.h"

namespace imaging {

struct RgbQuad {
    uint8_t blue = 0;
    uint8_t green = 0;
    uint8_t red = 0;
    uint8_t reserved = 0;
    bool operator==(const RgbQuad&) const = default;
};
static_assert(sizeof(RgbQuad) == 4);

inline constexpr uint32_t kInfoHeaderSize = 40;
inline constexpr int32_t kDefaultDotsPerInch = 96;
// (width x height x bits per pixel) / 256 may not exceed this.
inline constexpr uint64_t kDepthRuleBound = 256000000;

// Depth rule: 1 or less gives 1, 2..4 give 4, 5..8 give 8, above 8 gives 24.
int RoundDepth(int bitsPerPixel);
// ((width x bits + 31) / 32) x 4, in 64 bits so that no size wraps.
uint64_t RowStride(uint64_t width, int bitsPerPixel);
// True when a bitmap of this size may be made: both sides at least 1, the
// depth rule's bound held (computed without wrap-around) and the pixel bytes
// within what the 32-bit biSizeImage field can hold.
bool DimensionsAllowed(uint64_t width, uint64_t height, int bitsPerPixel);
// Whether DimensionsAllowed refused a side of 0 on this thread since the last
// reset: the readers say "尺寸无效或过大" for both, and detection tells a
// header that declares no picture (damage) from one too large to hold.
void ResetEmptySideSeen();
bool EmptySideSeen();
// Dots per inch to pixels per metre, rounded: 96 dpi is 3780.
int32_t DotsPerInchToPelsPerMeter(double dotsPerInch);
int32_t PelsPerMeterToDotsPerInch(int32_t pelsPerMeter);

struct ImageSettings {
    int32_t formatCode = IMAGE_FORMAT_UNKNOWN;
    int32_t jpegQuality = 90;
    int32_t transparencyIndex = -1;   // palette index that stands for transparent
    RgbQuad transparentColor{};       // for 24-bit images while transparencyIndex != -1
    int32_t xDotsPerInch = kDefaultDotsPerInch;
    int32_t yDotsPerInch = kDefaultDotsPerInch;
    int32_t frameLeft = 0;            // position inside a GIF logical screen
    int32_t frameTop = 0;
    uint32_t frameDelay = 0;
    int32_t frameToRead = 0;
    uint32_t codecOptions = 0;
    // The palette's reserved bytes hold alpha values (a PNG source's tRNS).
    bool paletteHasAlpha = false;
};

// Maximum length of the last-error text, in bytes.
inline constexpr size_t kLastErrorCapacity = 255;

class Image {
public:
    Image() = default;
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Makes a new bitmap, replacing any held one and dropping the alpha layer.
    // The depth is rounded by the depth rule; the palette and the pixel rows
    // come cleared (row padding included, so that every written file is the
    // same from run to run), without touching memory that the reader never
    // fills: a huge declared size costs only the rows actually written. The header
    // takes the resolution of the settings record. False when the depth rule
    // refuses the size or memory cannot be had; the image is then unchanged.
    bool Create(uint32_t width, uint32_t height, int bitsPerPixel);
    void ZeroPixels();
    bool IsValid() const { return dib_ != nullptr; }

    // The bitmap block and views into it; all of them are null or 0 without a bitmap.
    uint8_t* Dib() { return dib_; }
    const uint8_t* Dib() const { return dib_; }
    size_t DibSize() const { return dibSize_; }
    uint32_t Width() const;
    uint32_t Height() const;
    int BitsPerPixel() const;
    uint32_t PaletteEntries() const;  // biClrUsed
    RgbQuad* Palette();
    const RgbQuad* Palette() const;
    size_t RowStride() const { return rowStride_; }
    // Row `y` in storage order: row 0 is the bottom row of the picture.
    uint8_t* StoredRow(uint32_t y) { return pixels_ + rowStride_ * y; }
    const uint8_t* StoredRow(uint32_t y) const { return pixels_ + rowStride_ * y; }
    // Row `y` counted from the top of the picture.
    uint8_t* TopDownRow(uint32_t y) { return StoredRow(Height() - 1 - y); }
    const uint8_t* TopDownRow(uint32_t y) const { return StoredRow(Height() - 1 - y); }
    uint8_t* Pixels() { return pixels_; }
    const uint8_t* Pixels() const { return pixels_; }
    size_t PixelBytes() const { return rowStride_ * Height(); }

    uint32_t ClrImportant() const;
    void SetClrImportant(uint32_t count);
    // Writes the resolution into the settings record and the header.
    void SetResolution(int32_t xDotsPerInch, int32_t yDotsPerInch);
    // Sets biXPelsPerMeter / biYPelsPerMeter directly (BMP sources keep theirs).
    void SetPelsPerMeter(int32_t x, int32_t y);
    // True when every palette entry i is (i, i, i).
    bool IsGrayScale() const;
    // Fills the palette with grey levels spread evenly over 0..255.
    void SetGrayPalette();

    // Alpha layer: width x height bytes, rows in storage order, no padding.
    bool AlphaIsValid() const { return alpha_ != nullptr; }
    bool AlphaCreate();  // filled with 255 (opaque)
    // The layer as it comes (cleared, untouched) for a reader that writes
    // every byte of each row it decodes.
    bool AlphaAllocate();
    void AlphaDelete();
    uint8_t* Alpha() { return alpha_; }
    const uint8_t* Alpha() const { return alpha_; }

    // Moves bitmap, alpha layer, settings and error text from `other` into this
    // image, releasing what this image held; `other` is left empty.
    void TakeFrom(Image& other);
    void FreeBitmap();

    ImageSettings settings;

    const std::string& LastError() const { return lastError_; }
    // Keeps at most kLastErrorCapacity bytes. Always returns false so that a
    // refusal reads `return image.Fail("...")`.
    bool Fail(std::string_view text);
    void SetLastError(std::string_view text);

private:
    uint8_t* dib_ = nullptr;
    size_t dibSize_ = 0;
    uint8_t* pixels_ = nullptr;
    size_t rowStride_ = 0;
    uint8_t* alpha_ = nullptr;
    std::string lastError_;
};

// Little-endian field access inside a DIB header.
inline uint32_t ReadLe32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}
inline uint16_t ReadLe16(const uint8_t* at) {
    return uint16_t(at[0] | at[1] << 8);
}
inline void WriteLe32(uint8_t* at, uint32_t value) {
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
    at[2] = uint8_t(value >> 16);
    at[3] = uint8_t(value >> 24);
}
inline void WriteLe16(uint8_t* at, uint16_t value) {
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

// Offsets of the BITMAPINFOHEADER fields.
namespace header {
inline constexpr size_t biSize = 0, biWidth = 4, biHeight = 8, biPlanes = 12, biBitCount = 14,
                        biCompression = 16, biSizeImage = 20, biXPelsPerMeter = 24, biYPelsPerMeter = 28,
                        biClrUsed = 32, biClrImportant = 36;
}

}  // namespace imaging

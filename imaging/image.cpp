/*
 * Keeps a picture as one heap block laid out as header, palette and pixel rows, with an optional
 * alpha layer in a block of its own. Create checks the size through DimensionsAllowed, allocates,
 * and writes the header; Width, Height, BitsPerPixel and PaletteEntries then read their answers
 * back from those header bytes, so the block itself is the record of the picture's shape.
 * FreeBitmap and TakeFrom keep the block pointer and the values derived from it in step. Refusals
 * go through Fail, which stores a text and returns false.
 */
#include "imaging/image.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imaging/bitmap_blocks.h"

namespace imaging {

int RoundDepth(int bitsPerPixel) {
    if (bitsPerPixel <= 1) return 1;
    if (bitsPerPixel <= 4) return 4;
    if (bitsPerPixel <= 8) return 8;
    return 24;
}

// Adding 31 before the division rounds up to whole 32-bit words: 3 pixels at 24 bits are 72 bits,
// (72 + 31) / 32 = 3 words, so 12 bytes for 9 of pixels.
uint64_t RowStride(uint64_t width, int bitsPerPixel) {
    return ((width * static_cast<uint64_t>(bitsPerPixel) + 31) / 32) * 4;
}

namespace {
// Sticky for the thread: DimensionsAllowed sets it and does not clear it when a later size passes,
// so a caller must reset it before the check it wants to ask about.
thread_local bool emptySideSeen = false;
}

void ResetEmptySideSeen() {
    emptySideSeen = false;
}

bool EmptySideSeen() {
    return emptySideSeen;
}

bool DimensionsAllowed(uint64_t width, uint64_t height, int bitsPerPixel) {
    if (width == 0 || height == 0) {
        emptySideSeen = true;
        return false;
    }
    // Both sides fit in the header's signed 32-bit fields.
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
    // The limits are judged at the depth that would be stored, so 32 bits per pixel counts as 24.
    const int depth = RoundDepth(bitsPerPixel);
    // Products of two sides of up to 31 bits fit in 64; each bound is then
    // held by a division, since a third factor could wrap and 32-bit
    // compilers have no wider integer.
    const uint64_t pixels = width * height;
    // The added 255 keeps the rule exact where width x height x depth / 256 is rounded down: at 24
    // bits, 65536000255 / 24 allows up to 2730666677 pixels.
    if (pixels > (kDepthRuleBound * 256 + 255) / static_cast<uint64_t>(depth)) return false;
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Under the fuzzer a legitimately huge picture only burns the time limit;
    // the readers' size checks are exercised just the same at a lower bound.
    if (width * height > (uint64_t(1) << 24)) return false;
#endif
    // Equivalent to stride x height fitting in 32 bits; the height cannot be 0 here, as that
    // returned above.
    return RowStride(width, depth) <= 0xFFFFFFFFu / height;
}

int32_t DotsPerInchToPelsPerMeter(double dotsPerInch) {
    const double perMetre = std::round(dotsPerInch * 10000.0 / 254.0);
    // Written as a negation so that NaN, which fails every comparison, gives 0 along with the
    // negatives.
    if (!(perMetre >= 0)) return 0;
    if (perMetre > 0x7FFFFFFF) return 0x7FFFFFFF;
    return static_cast<int32_t>(perMetre);
}

int32_t PelsPerMeterToDotsPerInch(int32_t pelsPerMeter) {
    // Rounding brings the usual value back whole: 3780 x 254 / 10000 = 96.012, giving 96.
    return static_cast<int32_t>(std::lround(pelsPerMeter * 254.0 / 10000.0));
}

Image::~Image() {
    FreeBitmap();
    AlphaDelete();
}

bool Image::Create(uint32_t width, uint32_t height, int bitsPerPixel) {
    const int depth = RoundDepth(bitsPerPixel);
    if (!DimensionsAllowed(width, height, depth)) return Fail("图像尺寸无效或过大");
    const uint32_t paletteEntries = depth == 24 ? 0 : (1u << depth);
    const uint64_t stride = imaging::RowStride(width, depth);
    const uint64_t pixelBytes = stride * height;
    // Allowed sizes reach 4 GiB, more than a 32-bit process can address.
    const uint64_t bytes = kInfoHeaderSize + 4 * paletteEntries + pixelBytes;
    if (bytes > SIZE_MAX) return Fail("内存不足");
    const size_t size = static_cast<size_t>(bytes);
    uint8_t* block = AllocateBitmapBlock(size);
    if (!block) return Fail("内存不足");

    // The old blocks go after the new one is in hand, so each failure above leaves the bitmap and
    // alpha layer as they were; only the error text changes.
    FreeBitmap();
    AlphaDelete();
    dib_ = block;
    dibSize_ = size;
    rowStride_ = static_cast<size_t>(stride);
    pixels_ = block + kInfoHeaderSize + 4 * paletteEntries;

    WriteLe32(block + header::biSize, kInfoHeaderSize);
    WriteLe32(block + header::biWidth, width);
    WriteLe32(block + header::biHeight, height);
    WriteLe16(block + header::biPlanes, 1);
    WriteLe16(block + header::biBitCount, static_cast<uint16_t>(depth));
    // The cast loses nothing, since DimensionsAllowed held the pixel bytes to 32 bits.
    // biCompression and biClrImportant are not written here, so they rely on the block arriving
    // cleared.
    WriteLe32(block + header::biSizeImage, static_cast<uint32_t>(pixelBytes));
    WriteLe32(block + header::biXPelsPerMeter, DotsPerInchToPelsPerMeter(settings.xDotsPerInch));
    WriteLe32(block + header::biYPelsPerMeter, DotsPerInchToPelsPerMeter(settings.yDotsPerInch));
    WriteLe32(block + header::biClrUsed, paletteEntries);
    return true;
}

void Image::ZeroPixels() {
    if (pixels_) std::memset(pixels_, 0, PixelBytes());
}

uint32_t Image::Width() const {
    return dib_ ? ReadLe32(dib_ + header::biWidth) : 0;
}

uint32_t Image::Height() const {
    return dib_ ? ReadLe32(dib_ + header::biHeight) : 0;
}

int Image::BitsPerPixel() const {
    return dib_ ? ReadLe16(dib_ + header::biBitCount) : 0;
}

uint32_t Image::PaletteEntries() const {
    return dib_ ? ReadLe32(dib_ + header::biClrUsed) : 0;
}

RgbQuad* Image::Palette() {
    return dib_ && PaletteEntries() ? reinterpret_cast<RgbQuad*>(dib_ + kInfoHeaderSize) : nullptr;
}

const RgbQuad* Image::Palette() const {
    return dib_ && PaletteEntries() ? reinterpret_cast<const RgbQuad*>(dib_ + kInfoHeaderSize) : nullptr;
}

uint32_t Image::ClrImportant() const {
    return dib_ ? ReadLe32(dib_ + header::biClrImportant) : 0;
}

void Image::SetClrImportant(uint32_t count) {
    if (dib_) WriteLe32(dib_ + header::biClrImportant, count);
}

void Image::SetResolution(int32_t xDotsPerInch, int32_t yDotsPerInch) {
    // The settings are stored even without a bitmap, and a later Create copies them into its
    // header.
    settings.xDotsPerInch = xDotsPerInch;
    settings.yDotsPerInch = yDotsPerInch;
    SetPelsPerMeter(DotsPerInchToPelsPerMeter(xDotsPerInch), DotsPerInchToPelsPerMeter(yDotsPerInch));
}

void Image::SetPelsPerMeter(int32_t x, int32_t y) {
    if (!dib_) return;
    WriteLe32(dib_ + header::biXPelsPerMeter, static_cast<uint32_t>(x));
    WriteLe32(dib_ + header::biYPelsPerMeter, static_cast<uint32_t>(y));
}

// Compares levels with indexes, so an evenly spread 16-entry palette is refused: its entry 1 holds
// 17. The reserved byte is ignored.
bool Image::IsGrayScale() const {
    const RgbQuad* palette = Palette();
    const uint32_t entries = PaletteEntries();
    if (!palette) return false;
    for (uint32_t i = 0; i < entries; ++i) {
        if (palette[i].red != i || palette[i].green != i || palette[i].blue != i) return false;
    }
    return true;
}

void Image::SetGrayPalette() {
    RgbQuad* palette = Palette();
    const uint32_t entries = PaletteEntries();
    // Fewer than 2 entries would make the divisor below 0.
    if (!palette || entries < 2) return;
    for (uint32_t i = 0; i < entries; ++i) {
        // With 16 entries the step is 255 / 15 = 17, and with 256 the level equals the index.
        // Reserved bytes are overwritten with 0.
        const auto level = static_cast<uint8_t>(i * 255 / (entries - 1));
        palette[i] = RgbQuad{level, level, level, 0};
    }
}

bool Image::AlphaAllocate() {
    if (!dib_) return false;
    // A layer already present is kept with its contents.
    if (!alpha_) {
        // A byte a pixel: for a 1-bit bitmap eight times its size, which
        // can pass what a 32-bit size holds.
        const uint64_t bytes = uint64_t(Width()) * Height();
        if (bytes > SIZE_MAX) return Fail("内存不足");
        alpha_ = AllocateBitmapBlock(static_cast<size_t>(bytes));
        if (!alpha_) return Fail("内存不足");
    }
    return true;
}

bool Image::AlphaCreate() {
    if (!AlphaAllocate()) return false;
    // Runs for an existing layer too, resetting it to opaque.
    std::memset(alpha_, 255, size_t(Width()) * Height());
    return true;
}

void Image::AlphaDelete() {
    ReleaseBitmapBlock(alpha_);
    alpha_ = nullptr;
}

void Image::FreeBitmap() {
    ReleaseBitmapBlock(dib_);
    dib_ = nullptr;
    dibSize_ = 0;
    pixels_ = nullptr;
    rowStride_ = 0;
    // The alpha layer is sized by the bitmap's width and height, so it cannot outlive the bitmap.
    AlphaDelete();
}

void Image::TakeFrom(Image& other) {
    // Without this test, taking from itself would release the blocks and then lose them.
    if (&other == this) return;
    FreeBitmap();
    dib_ = other.dib_;
    dibSize_ = other.dibSize_;
    pixels_ = other.pixels_;
    rowStride_ = other.rowStride_;
    alpha_ = other.alpha_;
    settings = other.settings;
    lastError_ = other.lastError_;
    // Both blocks now belong to this image; clearing the pointers stops the destructor of `other`
    // from releasing them again. Its settings and error text were copied and stay there.
    other.dib_ = nullptr;
    other.dibSize_ = 0;
    other.pixels_ = nullptr;
    other.rowStride_ = 0;
    other.alpha_ = nullptr;
}

void Image::SetLastError(std::string_view text) {
    lastError_.assign(text.substr(0, kLastErrorCapacity));
}

bool Image::Fail(std::string_view text) {
    SetLastError(text);
    return false;
}

}  // namespace imaging

#include "imaging/reduction.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace imaging {

namespace {

// A colour packed as blue | green << 8 | red << 16; the fourth byte (alpha)
// plays no part in the nearest search, so it is left out of the key.
inline uint32_t PackColor(uint8_t blue, uint8_t green, uint8_t red) {
    return uint32_t(blue) | uint32_t(green) << 8 | uint32_t(red) << 16;
}

// The nearest entry of a palette, with the answers already found for this
// image remembered. The searched entries are padded to 256 with a colour far
// outside the cube, so every search runs the same fixed, vectorisable loop.
//
// The search keeps the smallest (distance << 8 | index): the smallest
// distance, and among equal distances the lowest index. That is exactly the
// first exact match, or else the first entry strictly below all before it.
class NearestColorMemory {
public:
    static constexpr int kFarAway = 1000;  // 3 x 1000^2 << 8 still fits 32 bits
    static constexpr unsigned kSlotBits = 18;
    static constexpr size_t kSlots = size_t(1) << kSlotBits;

    // Takes the searched entries and forgets every remembered colour.
    void SetPalette(const RgbQuad* palette, uint32_t searched) {
        searched_ = std::min<uint32_t>(searched, 256);
        for (uint32_t i = 0; i < 256; ++i) {
            const bool used = i < searched_;
            blue_[i] = used ? palette[i].blue : kFarAway;
            green_[i] = used ? palette[i].green : kFarAway;
            red_[i] = used ? palette[i].red : kFarAway;
        }
        hasLast_ = false;
        if (!keys_) {
            // Without room for the table every colour is searched afresh,
            // which gives the same indices, only slower.
            keys_.reset(new (std::nothrow) uint32_t[kSlots]);
            indices_.reset(new (std::nothrow) uint8_t[kSlots]);
            if (!keys_ || !indices_) {
                keys_.reset();
                indices_.reset();
            }
        }
        if (keys_) std::memset(keys_.get(), 0, kSlots * sizeof(uint32_t));
    }

    uint8_t GetNearestIndex(uint32_t color) {
        if (hasLast_ && color == lastColor_) return lastIndex_;
        uint8_t index;
        if (keys_) {
            // Keys are stored plus one so that a zero slot means empty.
            const size_t slot = (color * 2654435761u) >> (32 - kSlotBits);
            if (keys_[slot] == color + 1) {
                index = indices_[slot];
            } else {
                index = Search(color);
                keys_[slot] = color + 1;
                indices_[slot] = index;
            }
        } else {
            index = Search(color);
        }
        hasLast_ = true;
        lastColor_ = color;
        lastIndex_ = index;
        return index;
    }

private:
    uint8_t Search(uint32_t color) const {
        if (searched_ == 0) return 0;
        const int blue = int(color & 0xFF), green = int(color >> 8 & 0xFF), red = int(color >> 16);
        uint32_t best = UINT32_MAX;
        for (int i = 0; i < 256; ++i) {
            const int db = blue_[i] - blue, dg = green_[i] - green, dr = red_[i] - red;
            const uint32_t key = uint32_t(db * db + dg * dg + dr * dr) << 8 | uint32_t(i);
            best = key < best ? key : best;
        }
        return static_cast<uint8_t>(best & 0xFF);
    }

    alignas(32) int32_t blue_[256] = {};
    alignas(32) int32_t green_[256] = {};
    alignas(32) int32_t red_[256] = {};
    uint32_t searched_ = 0;
    bool hasLast_ = false;
    uint32_t lastColor_ = 0;
    uint8_t lastIndex_ = 0;
    std::unique_ptr<uint32_t[]> keys_;
    std::unique_ptr<uint8_t[]> indices_;
};

void CopyInfo(const Image& from, Image& to) {
    to.settings = from.settings;
}

// 0 or above 256 gives 0; a palette of 2 or 16 entries caps the count.
void SetClrImportant(Image& image, uint32_t count) {
    if (count == 0 || count > 256) count = 0;
    const int depth = image.BitsPerPixel();
    if (depth == 1) count = std::min<uint32_t>(count, 2);
    if (depth == 4) count = std::min<uint32_t>(count, 16);
    if (depth == 24) count = 0;
    image.SetClrImportant(count);
}

bool AlphaCopy(const Image& from, Image& to) {
    if (!from.AlphaIsValid()) return true;
    if (!to.AlphaCreate()) return false;
    std::memcpy(to.Alpha(), from.Alpha(), size_t(from.Width()) * from.Height());
    return true;
}

void SetPalette(Image& image, const RgbQuad* entries, uint32_t count) {
    RgbQuad* palette = image.Palette();
    if (!palette) return;
    std::memcpy(palette, entries, std::min(count, image.PaletteEntries()) * sizeof(RgbQuad));
}

// Stands in when no usable palette is given: black and white, the sixteen
// standard VGA colours, or at 8 bits a 6 x 6 x 6 colour cube followed by
// forty grey levels.
void SetStandardPalette(Image& image) {
    RgbQuad* palette = image.Palette();
    const uint32_t entries = image.PaletteEntries();
    if (!palette) return;
    if (entries == 2) {
        palette[0] = RgbQuad{0, 0, 0, 0};
        palette[1] = RgbQuad{255, 255, 255, 0};
    } else if (entries == 16) {
        static constexpr uint8_t kVga[16][3] = {
            {0, 0, 0},     {0, 0, 128},   {0, 128, 0},   {0, 128, 128}, {128, 0, 0},   {128, 0, 128},
            {128, 128, 0}, {192, 192, 192}, {128, 128, 128}, {0, 0, 255},  {0, 255, 0},   {0, 255, 255},
            {255, 0, 0},   {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};
        for (uint32_t i = 0; i < 16; ++i) palette[i] = RgbQuad{kVga[i][2], kVga[i][1], kVga[i][0], 0};
    } else if (entries == 256) {
        uint32_t i = 0;
        for (uint32_t red = 0; red < 6; ++red)
            for (uint32_t green = 0; green < 6; ++green)
                for (uint32_t blue = 0; blue < 6; ++blue)
                    palette[i++] = RgbQuad{uint8_t(blue * 51), uint8_t(green * 51), uint8_t(red * 51), 0};
        for (uint32_t grey = 0; i < 256; ++i, ++grey) {
            const auto level = static_cast<uint8_t>(grey * 255 / 39);
            palette[i] = RgbQuad{level, level, level, 0};
        }
    }
}

void Transfer(Image& to, Image& from) {
    to.TakeFrom(from);
}

// Reads one stored row of the source as packed colours.
void ReadRowColors(const Image& image, uint32_t y, uint32_t* colors) {
    const uint8_t* row = image.StoredRow(y);
    const uint32_t width = image.Width();
    const int depth = image.BitsPerPixel();
    if (depth == 24) {
        for (uint32_t x = 0; x < width; ++x, row += 3) colors[x] = PackColor(row[0], row[1], row[2]);
        return;
    }
    const RgbQuad* palette = image.Palette();
    const uint32_t entries = image.PaletteEntries();
    for (uint32_t x = 0; x < width; ++x) {
        unsigned index;
        if (depth == 8) {
            index = row[x];
        } else if (depth == 4) {
            index = (x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
        } else {
            index = (row[x / 8] >> (7 - x % 8)) & 1;
        }
        const RgbQuad entry = palette && index < entries ? palette[index] : RgbQuad{};
        colors[x] = PackColor(entry.blue, entry.green, entry.red);
    }
}

// Maps every pixel of `source` to its nearest entry in `target`'s palette.
bool RebuildPixels(const Image& source, Image& target, NearestColorMemory& memory) {
    const uint32_t width = source.Width();
    const uint32_t height = source.Height();
    const int depth = target.BitsPerPixel();

    if (source.BitsPerPixel() == 24 && depth == 8) {
        // The batch run's case, walked with pointers.
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* pixel = source.StoredRow(y);
            uint8_t* out = target.StoredRow(y);
            for (uint32_t x = 0; x < width; ++x, pixel += 3) {
                out[x] = memory.GetNearestIndex(PackColor(pixel[0], pixel[1], pixel[2]));
            }
        }
        return true;
    }

    std::unique_ptr<uint32_t[]> colors(new (std::nothrow) uint32_t[width]);
    if (!colors) return false;
    for (uint32_t y = 0; y < height; ++y) {
        ReadRowColors(source, y, colors.get());
        uint8_t* out = target.StoredRow(y);
        if (depth == 8) {
            for (uint32_t x = 0; x < width; ++x) out[x] = memory.GetNearestIndex(colors[x]);
        } else if (depth == 4) {
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t index = memory.GetNearestIndex(colors[x]) & 0x0F;
                uint8_t& byte = out[x / 2];
                byte = (x % 2 == 0) ? uint8_t((byte & 0x0F) | index << 4) : uint8_t((byte & 0xF0) | index);
            }
        } else {
            for (uint32_t x = 0; x < width; ++x) {
                const unsigned bit = 7 - x % 8;
                uint8_t& byte = out[x / 8];
                byte = uint8_t((byte & ~(1u << bit)) | (memory.GetNearestIndex(colors[x]) & 1u) << bit);
            }
        }
    }
    return true;
}

}  // namespace

bool DecreaseBpp(Image& image, uint32_t bitsPerPixel, bool /*errorDiffusion*/, const std::vector<RgbQuad>* palette,
                 uint32_t clrImportant) {
    if (!image.IsValid()) return image.Fail("没有图像!!!");
    const uint32_t depth = static_cast<uint32_t>(image.BitsPerPixel());
    if (depth < bitsPerPixel) return image.Fail("位深低于所需");
    if (bitsPerPixel > 8) return image.Fail("位深只能降到 1、4 或 8");
    if (depth == bitsPerPixel) {
        const uint32_t ownImportant = image.ClrImportant();
        if (clrImportant == 0 || (ownImportant != 0 && ownImportant < clrImportant)) return true;
    }

    Image rebuilt;
    CopyInfo(image, rebuilt);
    if (!rebuilt.Create(image.Width(), image.Height(), static_cast<int>(bitsPerPixel))) {
        return image.Fail(rebuilt.LastError());
    }
    // The header keeps the source's own resolution fields.
    rebuilt.SetPelsPerMeter(static_cast<int32_t>(ReadLe32(image.Dib() + header::biXPelsPerMeter)),
                            static_cast<int32_t>(ReadLe32(image.Dib() + header::biYPelsPerMeter)));
    rebuilt.ZeroPixels();
    if (clrImportant != 0) SetClrImportant(rebuilt, clrImportant);
    if (!AlphaCopy(image, rebuilt)) return image.Fail("内存不足");

    const uint32_t entries = rebuilt.PaletteEntries();
    if (palette && palette->size() >= entries) {
        SetPalette(rebuilt, palette->data(), entries);
    } else {
        SetStandardPalette(rebuilt);
    }

    // The search covers the first biClrImportant entries, or all of them when
    // that is 0.
    const uint32_t important = rebuilt.ClrImportant();
    const uint32_t searched = important != 0 ? std::min(important, entries) : entries;
    auto memory = std::unique_ptr<NearestColorMemory>(new (std::nothrow) NearestColorMemory);
    if (!memory) return image.Fail("内存不足");
    memory->SetPalette(rebuilt.Palette(), searched);
    if (!RebuildPixels(image, rebuilt, *memory)) return image.Fail("内存不足");

    Transfer(image, rebuilt);
    return true;
}

}  // namespace imaging

#include "imaging/codecs/wmf.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "imaging/codecs/wmf_render.h"

namespace imaging::wmf {

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr size_t kPlaceableSize = 22;
constexpr size_t kMetaHeaderSize = 18;
// The picture is rendered at this resolution from the placeable header's
// bounding box and units per inch.
constexpr int kRenderDotsPerInch = 96;
// libwmf's gd device holds four bytes per pixel besides the bitmap; a larger
// declared picture is rendered smaller, at its own aspect ratio.
constexpr uint64_t kLargestSide = 8192;
constexpr uint64_t kLargestPixelCount = uint64_t(4096) * 4096;

// The placeable header (Aldus): key, hmf, bounding box, units per inch,
// reserved, checksum.
bool ParseHeaders(ByteSource source, RenderBox& placeable) {
    ByteReader reader(source);
    if (reader.U32Le() != kPlaceableKey) return false;
    reader.U16Le();  // hmf: a handle, 0 in files
    placeable.left = static_cast<int16_t>(reader.U16Le());
    placeable.top = static_cast<int16_t>(reader.U16Le());
    placeable.right = static_cast<int16_t>(reader.U16Le());
    placeable.bottom = static_cast<int16_t>(reader.U16Le());
    placeable.unitsPerInch = reader.U16Le();
    reader.U32Le();  // reserved
    const uint16_t checksum = reader.U16Le();
    if (!reader.ok()) return false;
    // The checksum is the XOR of the ten 16-bit words before it.
    uint16_t expected = 0;
    for (size_t i = 0; i < 20; i += 2) expected ^= ReadLe16(source.data + i);
    if (checksum != expected) return false;

    // The METAHEADER that follows: type 1 (memory) or 2 (disk), 9 words long, version 1 or 3.
    const uint16_t type = reader.U16Le();
    const uint16_t headerWords = reader.U16Le();
    const uint16_t version = reader.U16Le();
    if (!reader.ok() || source.size < kPlaceableSize + kMetaHeaderSize) return false;
    return (type == 1 || type == 2) && headerWords == 9 && (version == 0x0100 || version == 0x0300);
}

// The rendering size: the bounding box at kRenderDotsPerInch, within the caps.
bool RenderSize(const RenderBox& placeable, uint32_t& width, uint32_t& height) {
    if (placeable.unitsPerInch == 0) return false;
    const double unitsWide = std::abs(double(placeable.right) - placeable.left);
    const double unitsHigh = std::abs(double(placeable.bottom) - placeable.top);
    double wide = unitsWide * kRenderDotsPerInch / placeable.unitsPerInch;
    double high = unitsHigh * kRenderDotsPerInch / placeable.unitsPerInch;
    if (!(wide >= 0.5 && high >= 0.5)) return false;
    double shrink = std::max(wide / kLargestSide, high / kLargestSide);
    shrink = std::max(shrink, std::sqrt(wide * high / double(kLargestPixelCount)));
    if (shrink > 1) wide /= shrink, high /= shrink;
    width = static_cast<uint32_t>(std::max(1.0, std::round(wide)));
    height = static_cast<uint32_t>(std::max(1.0, std::round(high)));
    return true;
}

}  // namespace

const char* CheckHeaders(ByteSource source, RenderBox& box) {
    box = RenderBox{};
    if (!ParseHeaders(source, box)) return "WMF: 不是可放置的图元文件";
    if (!RenderSize(box, box.width, box.height)) return "WMF: 边界框无效";
    if (!DimensionsAllowed(box.width, box.height, 24)) return "WMF: 图像尺寸无效或过大";
    return nullptr;
}

LogicalWindow WindowOf(ByteSource source, const RenderBox& box) {
    LogicalWindow window{double(box.left), double(box.top), 0, 0};
    double wide = double(box.right) - box.left, high = double(box.bottom) - box.top;
    constexpr size_t kFirstRecord = kPlaceableSize + kMetaHeaderSize;
    constexpr uint16_t kSetWindowOrg = 0x020B, kSetWindowExt = 0x020C;
    bool haveOrigin = false, haveExtent = false;
    for (size_t at = kFirstRecord; at + 10 <= source.size && !(haveOrigin && haveExtent);) {
        const uint8_t* record = source.data + at;
        const uint64_t words = ReadLe32(record);
        const uint16_t function = ReadLe16(record + 4);
        if (words < 3 || words * 2 > source.size - at) break;
        // The parameters are y first, then x.
        const double y = int16_t(ReadLe16(record + 6)), x = int16_t(ReadLe16(record + 8));
        if (function == kSetWindowOrg && words >= 5 && !haveOrigin) {
            window.left = window.deviceOriginX = x;
            window.top = window.deviceOriginY = y;
            haveOrigin = true;
        } else if (function == kSetWindowExt && words >= 5 && !haveExtent && x != 0 && y != 0) {
            wide = x, high = y, haveExtent = true;
        }
        at += static_cast<size_t>(words * 2);
    }
    window.right = window.left + wide;
    window.bottom = window.top + high;
    return window;
}

bool Read(ByteSource source, Image& image) {
    RenderBox box;
    if (const char* why = CheckHeaders(source, box)) return image.Fail(why);
    try {
        Image rendered;
        rendered.settings = image.settings;
        if (!Render(source, box, rendered)) return image.Fail(rendered.LastError());
        rendered.SetResolution(kRenderDotsPerInch, kRenderDotsPerInch);
        image.TakeFrom(rendered);
        return true;
    } catch (const std::bad_alloc&) {
        return image.Fail("内存不足");
    }
}

}  // namespace imaging::wmf

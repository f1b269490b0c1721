#include "imaging/codecs/wmf_render.h"

#include <windows.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace imaging::wmf {

namespace {

constexpr size_t kPlaceableSize = 22;
constexpr size_t kMetaHeaderSize = 18;
constexpr size_t kRecordHeaderSize = 6;  // rdSize (32 bits, in words), rdFunction
constexpr uint32_t kSmallestRecordWords = 3;
constexpr uint16_t kMetaEof = 0x0000;
constexpr uint16_t kMemoryMetafile = 1;
constexpr uint16_t kVersionWithDibs = 0x0300;

struct MetafileDeleter {
    void operator()(HMETAFILE metafile) const { DeleteMetaFile(metafile); }
};
using MetafileHandle = std::unique_ptr<std::remove_pointer_t<HMETAFILE>, MetafileDeleter>;

struct DcDeleter {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
using MemoryDc = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;

struct BitmapDeleter {
    void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
using BitmapHandle = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;

// An object selected into a DC; the one it replaced goes back in before
// either the object or the DC is deleted.
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~Selection() {
        if (ok()) SelectObject(dc_, previous_);
    }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;
    bool ok() const { return previous_ != nullptr && previous_ != HGDI_ERROR; }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// The DC's state around PlayMetaFile: an unbalanced META_SAVEDC or an object
// the metafile left selected cannot outlive the play.
class SavedDcState {
public:
    explicit SavedDcState(HDC dc) : dc_(dc), level_(SaveDC(dc)) {}
    ~SavedDcState() {
        if (level_ != 0) RestoreDC(dc_, level_);
    }
    SavedDcState(const SavedDcState&) = delete;
    SavedDcState& operator=(const SavedDcState&) = delete;
    bool ok() const { return level_ != 0; }

private:
    HDC dc_;
    int level_;
};

// GDI trusts each rdSize as it steps from record to record (one that runs
// past the end is read past the end; a huge one can wrap the offset and
// replay a record without end), so every record up to META_EOF must lie
// whole inside the bytes GDI is given. GDI walks all of them, whatever
// mtSize says: it sets mtSize from the byte count it was handed.
bool RecordsLieInside(const uint8_t* metafile, size_t size) {
    size_t offset = kMetaHeaderSize;
    while (offset < size) {
        if (size - offset < kRecordHeaderSize) return false;
        const uint32_t words = ReadLe32(metafile + offset);
        const uint16_t function = ReadLe16(metafile + offset + 4);
        if (words < kSmallestRecordWords || words > (size - offset) / 2) return false;
        if (function == kMetaEof) return true;
        offset += size_t(words) * 2;
    }
    return true;
}

// 24-bit bottom-up rows padded to 4 bytes: the layout of Image's pixels.
BITMAPINFO BitmapInfoFor(uint32_t width, uint32_t height) {
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    info.bmiHeader.biHeight = static_cast<LONG>(height);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

bool Play(ByteSource source, const RenderBox& box, Image& image) {
    const uint32_t width = box.width, height = box.height;
    if (source.size < kPlaceableSize + kMetaHeaderSize) return image.Fail("WMF: 图元文件被截断");
    // A metafile is counted in 16-bit words and GDI refuses an odd byte
    // count; a lone last byte can belong to no record.
    const size_t metafileSize = (source.size - kPlaceableSize) & ~size_t(1);
    if (metafileSize > UINT_MAX) return image.Fail("WMF: 图元文件过大");
    const uint8_t* metafile = source.data + kPlaceableSize;

    // mtSize is the whole metafile, METAHEADER included, in words. One that
    // claims more than the file holds means a cut file, and the records
    // that it promises are not there for GDI to read.
    const uint32_t declaredWords = ReadLe32(metafile + 6);
    if (declaredWords < kMetaHeaderSize / 2 || declaredWords > metafileSize / 2) {
        return image.Fail("WMF: 图元文件被截断");
    }
    if (!RecordsLieInside(metafile, metafileSize)) return image.Fail("WMF: 图元文件记录越界");

    // GDI takes only a memory metafile of version 3 (0x0300). A disk
    // metafile (mtType 2) or a version 1 one (0x0100) differs from it in
    // those header words alone, its records play the same.
    std::vector<uint8_t> normalized;
    const uint16_t type = ReadLe16(metafile), version = ReadLe16(metafile + 4);
    if (type != kMemoryMetafile || version != kVersionWithDibs) {
        normalized.assign(metafile, metafile + metafileSize);
        WriteLe16(normalized.data(), kMemoryMetafile);
        WriteLe16(normalized.data() + 4, kVersionWithDibs);
        metafile = normalized.data();
    }

    // GDI keeps its own copy; the buffer is not needed once the handle exists.
    const MetafileHandle handle(SetMetaFileBitsEx(static_cast<UINT>(metafileSize), metafile));
    if (!handle) return image.Fail("WMF: 图元文件损坏或不受支持");
    normalized = {};

    const MemoryDc dc(CreateCompatibleDC(nullptr));
    if (!dc) return image.Fail("WMF: 无法创建绘图设备");
    const BITMAPINFO info = BitmapInfoFor(width, height);
    void* bits = nullptr;
    const BitmapHandle bitmap(CreateDIBSection(dc.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap || !bits) return image.Fail("WMF: 无法创建位图");
    const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
    std::memset(bits, 0xFF, stride * height);

    {
        const Selection selection(dc.get(), bitmap.get());
        if (!selection.ok()) return image.Fail("WMF: 无法创建绘图设备");
        const SavedDcState saved(dc.get());
        if (!saved.ok()) return image.Fail("WMF: 无法创建绘图设备");
        // The placeable bounding box fills the bitmap; META_SETWINDOWORG and
        // META_SETWINDOWEXT in the records replace the window as they play.
        if (!SetMapMode(dc.get(), MM_ANISOTROPIC) ||
            !SetWindowOrgEx(dc.get(), box.left, box.top, nullptr) ||
            !SetWindowExtEx(dc.get(), int(box.right) - box.left, int(box.bottom) - box.top, nullptr) ||
            !SetViewportOrgEx(dc.get(), 0, 0, nullptr) ||
            !SetViewportExtEx(dc.get(), static_cast<int>(width), static_cast<int>(height), nullptr)) {
            return image.Fail("WMF: 边界框无效");
        }
        if (!PlayMetaFile(dc.get(), handle.get())) return image.Fail("WMF: 图元文件无法绘制");
        // Drawing may still be queued; the bits are read directly next.
        GdiFlush();
    }

    if (!image.Create(width, height, 24)) return false;
    if (image.RowStride() != stride) {
        image.FreeBitmap();
        return image.Fail("WMF: 绘制结果尺寸不符");
    }
    std::memcpy(image.Pixels(), bits, stride * height);
    return true;
}

}  // namespace

bool Render(ByteSource source, const RenderBox& box, Image& image) {
    try {
        return Play(source, box, image);
    } catch (const std::bad_alloc&) {
        return image.Fail("内存不足");
    }
}

}  // namespace imaging::wmf

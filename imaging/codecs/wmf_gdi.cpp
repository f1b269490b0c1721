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
constexpr uint32_t kAlphaBitFields = 6;  // BI_ALPHABITFIELDS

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

// The DC's state around PlayMetaFile: an unbalanced META_SAVEDC or a font
// that the metafile left selected cannot outlive the play.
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

// One record's parameters, the words after rdSize and rdFunction.
struct Record {
    uint16_t function = 0;
    const uint8_t* parameters = nullptr;
    uint64_t words = 0;
    // Callers check index < words first.
    uint16_t Word(uint64_t index) const { return ReadLe16(parameters + 2 * index); }
};

// The parameter words of the records whose size never varies; -1 for the
// records with a variable part and for those GDI does not play.
int FixedParameterWords(uint16_t function) {
    switch (function) {
        case META_SAVEDC: case META_REALIZEPALETTE:
            return 0;
        case META_SETBKMODE: case META_SETMAPMODE: case META_SETROP2: case META_SETRELABS:
        case META_SETPOLYFILLMODE: case META_SETSTRETCHBLTMODE: case META_SETTEXTCHAREXTRA:
        case META_RESTOREDC: case META_SETTEXTALIGN: case META_RESIZEPALETTE:
            return 1;
        case META_SETBKCOLOR: case META_SETTEXTCOLOR: case META_SETTEXTJUSTIFICATION:
        case META_SETWINDOWORG: case META_SETWINDOWEXT: case META_SETVIEWPORTORG: case META_SETVIEWPORTEXT:
        case META_OFFSETWINDOWORG: case META_OFFSETVIEWPORTORG: case META_LINETO: case META_MOVETO:
        case META_OFFSETCLIPRGN: case META_SETMAPPERFLAGS: case META_SETLAYOUT:
            return 2;
        case META_SCALEWINDOWEXT: case META_SCALEVIEWPORTEXT: case META_EXCLUDECLIPRECT:
        case META_INTERSECTCLIPRECT: case META_ELLIPSE: case META_FLOODFILL: case META_RECTANGLE:
        case META_SETPIXEL: case META_CREATEBRUSHINDIRECT:
            return 4;
        case META_CREATEPENINDIRECT: case META_EXTFLOODFILL:
            return 5;
        case META_ROUNDRECT: case META_PATBLT:
            return 6;
        case META_ARC: case META_PIE: case META_CHORD:
            return 8;
        // The Font object's fixed part; FaceName runs to the end of the record.
        case META_CREATEFONTINDIRECT:
            return 9;
        default:
            return -1;
    }
}

// A DeviceIndependentBitmap starting `offsetWords` into the record: its
// header, colour table (or masks) and the pixel data GDI reads must all lie
// inside the record. At most `rowLimit` rows of an uncompressed one are read.
bool BitmapLiesInside(const Record& record, uint64_t offsetWords, uint16_t colorUsage, uint64_t rowLimit) {
    if (offsetWords > record.words) return false;
    const uint8_t* dib = record.parameters + 2 * offsetWords;
    const uint64_t bytes = (record.words - offsetWords) * 2;
    if (bytes < 4) return false;
    const uint32_t headerSize = ReadLe32(dib);
    uint64_t width = 0, height = 0, colors = 0, tableEnd = 0;
    uint32_t bitCount = 0, compression = BI_RGB, sizeImage = 0;
    if (headerSize == sizeof(BITMAPCOREHEADER)) {
        if (bytes < headerSize) return false;
        width = ReadLe16(dib + 4);
        height = ReadLe16(dib + 6);
        bitCount = ReadLe16(dib + 10);
        if (bitCount <= 8) colors = uint64_t(1) << bitCount;
        tableEnd = headerSize + colors * (colorUsage == DIB_PAL_COLORS ? 2 : 3);
    } else {
        if (headerSize < sizeof(BITMAPINFOHEADER) || headerSize > bytes) return false;
        const auto signedWidth = static_cast<int32_t>(ReadLe32(dib + 4));
        const auto signedHeight = static_cast<int32_t>(ReadLe32(dib + 8));
        if (signedWidth < 0) return false;
        width = uint64_t(signedWidth);
        height = signedHeight < 0 ? uint64_t(-int64_t(signedHeight)) : uint64_t(signedHeight);
        bitCount = ReadLe16(dib + 14);
        compression = ReadLe32(dib + 16);
        sizeImage = ReadLe32(dib + 20);
        // biClrUsed entries are there when it is set, even past 1 << biBitCount.
        const uint32_t colorsUsed = ReadLe32(dib + 32);
        if (colorsUsed != 0) colors = colorsUsed;
        else if (bitCount <= 8) colors = uint64_t(1) << bitCount;
        // A 40-byte header keeps its masks after it, where the colour table starts.
        uint64_t masks = 0;
        if (headerSize == sizeof(BITMAPINFOHEADER) && compression == BI_BITFIELDS) masks = 12;
        if (headerSize == sizeof(BITMAPINFOHEADER) && compression == kAlphaBitFields) masks = 16;
        tableEnd = headerSize + masks + colors * (colorUsage == DIB_PAL_COLORS ? 2 : 4);
    }
    if (tableEnd > bytes) return false;
    const uint64_t available = bytes - tableEnd;
    if (compression == BI_RGB || compression == BI_BITFIELDS || compression == kAlphaBitFields) {
        if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32) {
            return false;
        }
        const uint64_t stride = (width * bitCount + 31) / 32 * 4;
        const uint64_t rows = height < rowLimit ? height : rowLimit;
        return stride == 0 || rows <= available / stride;
    }
    // RLE (and JPEG or PNG) data: GDI reads biSizeImage bytes of it.
    return sizeImage != 0 && sizeImage <= available;
}

// A Bitmap16 (Type, Width, Height, WidthBytes, Planes, BitsPixel) whose
// bits start `bitsOffsetWords` into the record. bmType is 0 in every
// bitmap of this kind; the bits of every plane must be there.
bool Bitmap16LiesInside(const Record& record, uint64_t offsetWords, uint64_t bitsOffsetWords) {
    if (offsetWords + 5 > record.words || bitsOffsetWords > record.words) return false;
    if (record.Word(offsetWords) != 0) return false;
    const uint64_t width = record.Word(offsetWords + 1), height = record.Word(offsetWords + 2);
    const uint64_t widthBytes = record.Word(offsetWords + 3);
    const uint16_t planesAndBits = record.Word(offsetWords + 4);
    const uint64_t planes = planesAndBits & 0xFF, bitsPerPixel = planesAndBits >> 8;
    const uint64_t computedStride = (width * bitsPerPixel + 15) / 16 * 2;
    const uint64_t stride = widthBytes > computedStride ? widthBytes : computedStride;
    return stride * height * (planes ? planes : 1) <= (record.words - bitsOffsetWords) * 2;
}

bool ObjectIndexValid(const Record& record, uint64_t index, uint16_t objectCount) {
    return index < record.words && record.Word(index) < objectCount;
}

// The text of META_TEXTOUT and META_EXTTEXTOUT: StringLength is a signed
// 16-bit count of bytes, glyph indices take two bytes each.
uint64_t StringWords(uint16_t length, bool glyphIndices) {
    return glyphIndices ? length : (uint64_t(length) + 1) / 2;
}

// GDI takes every count, index and header inside a record as it stands:
// a point count, a palette's NumberOfEntries, a string length, an object
// index beyond mtNoObjects, or a DIB header claiming more rows than follow
// make it read (or, for META_DELETEOBJECT, write) outside the record and
// outside the metafile. Each record is held to its layout before GDI plays it.
bool RecordContentsFit(const Record& record, uint16_t objectCount) {
    const int fixedWords = FixedParameterWords(record.function);
    if (fixedWords >= 0) return record.words >= uint64_t(fixedWords);
    switch (record.function) {
        case META_SELECTOBJECT: case META_DELETEOBJECT: case META_SELECTPALETTE:
        case META_INVERTREGION: case META_PAINTREGION:
            return ObjectIndexValid(record, 0, objectCount);
        // Region index 0 also stands for no clipping region.
        case META_SELECTCLIPREGION:
            return record.words >= 1 && (record.Word(0) == 0 || record.Word(0) < objectCount);
        case META_FILLREGION:
            return ObjectIndexValid(record, 0, objectCount) && ObjectIndexValid(record, 1, objectCount);
        case META_FRAMEREGION:
            return record.words >= 4 && ObjectIndexValid(record, 0, objectCount) &&
                   ObjectIndexValid(record, 1, objectCount);
        case META_POLYGON: case META_POLYLINE:
            return record.words >= 1 && 1 + 2 * uint64_t(record.Word(0)) <= record.words;
        case META_POLYPOLYGON: {
            if (record.words < 1) return false;
            const uint64_t polygons = record.Word(0);
            if (1 + polygons > record.words) return false;
            uint64_t points = 0;
            for (uint64_t i = 0; i < polygons; ++i) points += record.Word(1 + i);
            return 1 + polygons + 2 * points <= record.words;
        }
        case META_TEXTOUT: {
            if (record.words < 1 || record.Word(0) > 0x7FFF) return false;
            return 1 + StringWords(record.Word(0), false) + 2 <= record.words;
        }
        case META_EXTTEXTOUT: {
            if (record.words < 4 || record.Word(2) > 0x7FFF) return false;
            const uint16_t length = record.Word(2), options = record.Word(3);
            const uint64_t rectangleWords = (options & (ETO_OPAQUE | ETO_CLIPPED)) ? 4 : 0;
            const uint64_t textEnd = 4 + rectangleWords + StringWords(length, (options & ETO_GLYPH_INDEX) != 0);
            if (textEnd > record.words) return false;
            // With ETO_PDY a present Dx array holds a pair of displacements per character.
            const uint64_t dxWords = record.words - textEnd;
            return !(options & ETO_PDY) || dxWords == 0 || dxWords >= 2 * uint64_t(length);
        }
        // Start and NumberOfEntries, then four bytes per entry.
        case META_CREATEPALETTE: case META_SETPALENTRIES: case META_ANIMATEPALETTE:
            return record.words >= 2 && 2 + 2 * uint64_t(record.Word(1)) <= record.words;
        case META_ESCAPE: {
            if (record.words < 2) return false;
            // The escape that once let a picture run code on playback.
            if (record.Word(0) == SETABORTPROC) return false;
            return 2 + (uint64_t(record.Word(1)) + 1) / 2 <= record.words;
        }
        case META_CREATEREGION: {
            // The Region object's fixed part, then ScanCount scans of
            // Count, Top, Bottom, Count coordinates and Count again.
            if (record.words < 11) return false;
            uint64_t at = 11;
            for (uint16_t scan = 0; scan < record.Word(5); ++scan) {
                if (at >= record.words) return false;
                const uint64_t scanWords = 4 + uint64_t(record.Word(at));
                if (scanWords > record.words - at) return false;
                at += scanWords;
            }
            return true;
        }
        case META_DIBCREATEPATTERNBRUSH:
            return record.words >= 2 && BitmapLiesInside(record, 2, record.Word(1), UINT64_MAX);
        // Without a source bitmap the record is one word longer (Reserved) and ends there.
        case META_DIBBITBLT:
            if (record.words == 9) return true;
            return record.words > 9 && BitmapLiesInside(record, 8, DIB_RGB_COLORS, UINT64_MAX);
        case META_DIBSTRETCHBLT:
            if (record.words == 11) return true;
            return record.words > 11 && BitmapLiesInside(record, 10, DIB_RGB_COLORS, UINT64_MAX);
        case META_STRETCHDIB:
            return record.words > 11 && BitmapLiesInside(record, 11, record.Word(2), UINT64_MAX);
        // Only ScanCount rows of the bitmap follow its header.
        case META_SETDIBTODEV:
            return record.words > 9 && BitmapLiesInside(record, 9, record.Word(0), record.Word(1));
        case META_BITBLT:
            return record.words == 9 || Bitmap16LiesInside(record, 8, 13);
        case META_STRETCHBLT:
            return record.words == 11 || Bitmap16LiesInside(record, 10, 15);
        // A partial Bitmap16 (14 bytes), 18 reserved bytes, then the pattern.
        case META_CREATEPATTERNBRUSH:
            return record.words >= 16 && Bitmap16LiesInside(record, 0, 16);
        // Records GDI does not play are skipped without being read.
        default:
            return true;
    }
}

// GDI trusts each rdSize as it steps from record to record: one that runs
// past the end is read past the end, and a huge one can wrap the offset and
// replay a record without end. SetMetaFileBitsEx may take mtSize from the
// byte count it is handed, so GDI can walk every one of those bytes: each
// record up to META_EOF must lie whole inside them.
bool CheckRecords(const uint8_t* metafile, size_t size, Image& image) {
    const uint16_t objectCount = ReadLe16(metafile + 10);  // mtNoObjects
    size_t offset = kMetaHeaderSize;
    while (offset < size) {
        if (size - offset < kRecordHeaderSize) return image.Fail("WMF: 图元文件记录越界");
        const uint32_t words = ReadLe32(metafile + offset);
        if (words < kSmallestRecordWords || words > (size - offset) / 2) return image.Fail("WMF: 图元文件记录越界");
        Record record;
        record.function = ReadLe16(metafile + offset + 4);
        if (record.function == kMetaEof) return true;
        record.parameters = metafile + offset + kRecordHeaderSize;
        record.words = words - kSmallestRecordWords;
        if (!RecordContentsFit(record, objectCount)) return image.Fail("WMF: 图元文件记录内容无效");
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
    // claims more than the file holds means a cut file: the records that
    // it promises are not there for GDI to read.
    const uint32_t declaredWords = ReadLe32(metafile + 6);
    if (declaredWords < kMetaHeaderSize / 2 || declaredWords > metafileSize / 2) {
        return image.Fail("WMF: 图元文件被截断");
    }
    if (!CheckRecords(metafile, metafileSize, image)) return false;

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

#include "imaging/codecs/heif_container.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "imaging/codecs/decoded_picture.h"
#include "imaging/codecs/heif_boxes.h"
#include "imaging/codecs/heif_decoders.h"
#include "imaging/codecs/heif_library.h"
#include "imaging/parallel.h"

namespace imaging::heif_container {

namespace {

struct ContextFree {
    void operator()(heif_context* context) const { Heif().heif_context_free(context); }
};
struct HandleFree {
    void operator()(heif_image_handle* handle) const { Heif().heif_image_handle_release(handle); }
};
struct ImageFree {
    void operator()(heif_image* picture) const { Heif().heif_image_release(picture); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const { Heif().heif_decoding_options_free(options); }
};
struct NclxFree {
    void operator()(heif_color_profile_nclx* nclx) const { Heif().heif_nclx_color_profile_free(nclx); }
};

// libheif holds a decoded picture three times (its planes, a grid's whole
// planes, the interleaved copy), about 10 bytes a pixel: beyond this many
// pixels a picture is refused before it is decoded.
constexpr uint64_t kPixelLimit = uint64_t(1) << 28;

bool IsOneOf(const uint8_t* brand, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (std::memcmp(brand, name, 4) == 0) return true;
    }
    return false;
}

// The colours as the file describes them: its ICC profile, or its nclx box.
ColourSpace ColourOf(const heif_image_handle* handle) {
    ColourSpace colour;
    const heif_color_profile_type type = Heif().heif_image_handle_get_color_profile_type(handle);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        const size_t size = Heif().heif_image_handle_get_raw_color_profile_size(handle);
        colour.icc.resize(size);
        if (size == 0 || Heif().heif_image_handle_get_raw_color_profile(handle, colour.icc.data()).code != heif_error_Ok) {
            colour.icc.clear();
        }
        return colour;
    }
    heif_color_profile_nclx* raw = nullptr;
    // libheif may hand over the record and still report an error (unknown primaries).
    const heif_error error = Heif().heif_image_handle_get_nclx_color_profile(handle, &raw);
    std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(raw);
    if (error.code != heif_error_Ok || !nclx) return colour;
    // BT.709 primaries (and unspecified ones) are sRGB's own; with them a
    // transfer of the BT.709 family stands for sRGB's, as encoders write it
    // for ordinary pictures. Any other transfer (linear, gamma 2.2 or 2.8) is
    // applied whatever the primaries, and for grey pictures too.
    const int transfer = int(nclx->transfer_characteristics);
    const bool srgbPrimaries = nclx->color_primaries == heif_color_primaries_ITU_R_BT_709_5 ||
                               nclx->color_primaries == heif_color_primaries_unspecified;
    const bool srgbTransfer = transfer == 1 || transfer == 2 || transfer == 6 || transfer == 13 || transfer == 14 ||
                              transfer == 15;
    if (srgbPrimaries && srgbTransfer) return colour;
    colour.hasPrimaries = true;
    colour.transfer = transfer;
    if (srgbPrimaries) {
        const double srgb[8] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};
        colour.red[0] = srgb[0], colour.red[1] = srgb[1], colour.green[0] = srgb[2], colour.green[1] = srgb[3];
        colour.blue[0] = srgb[4], colour.blue[1] = srgb[5], colour.white[0] = srgb[6], colour.white[1] = srgb[7];
        return colour;
    }
    colour.red[0] = nclx->color_primary_red_x, colour.red[1] = nclx->color_primary_red_y;
    colour.green[0] = nclx->color_primary_green_x, colour.green[1] = nclx->color_primary_green_y;
    colour.blue[0] = nclx->color_primary_blue_x, colour.blue[1] = nclx->color_primary_blue_y;
    colour.white[0] = nclx->color_primary_white_x, colour.white[1] = nclx->color_primary_white_y;
    return colour;
}

// The first Exif block: libheif hands it over behind a 4-byte offset to its TIFF header.
std::vector<uint8_t> ExifOf(const heif_image_handle* handle) {
    heif_item_id id = 0;
    if (Heif().heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) return {};
    const size_t size = Heif().heif_image_handle_get_metadata_size(handle, id);
    if (size < 4) return {};
    std::vector<uint8_t> block(size);
    if (Heif().heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) return {};
    const uint64_t offset = uint64_t(block[0]) << 24 | block[1] << 16 | block[2] << 8 | block[3];
    if (offset > size - 4) return {};
    return std::vector<uint8_t>(block.begin() + 4 + std::ptrdiff_t(offset), block.end());
}


// The properties ipma associates with `item`, by their 1-based place in ipco.
std::vector<uint32_t> PropertyIndicesOf(ByteSource source, const Box& ipma, uint32_t item) {
    std::vector<uint32_t> indices;
    ByteReader map(source, ipma.begin);
    const uint8_t version = map.U8();
    map.Skip(2);
    const bool longIndex = (map.U8() & 1) != 0;
    const uint32_t entries = map.U32Be();
    // The first entry of the item is libheif's, as with every box that names an item.
    bool found = false;
    for (uint32_t e = 0; e < entries && map.ok() && map.offset() < ipma.end && !found; ++e) {
        const uint32_t id = version < 1 ? map.U16Be() : map.U32Be();
        const uint8_t count = map.U8();
        for (uint8_t a = 0; a < count && map.ok(); ++a) {
            const uint32_t index = (longIndex ? map.U16Be() & 0x7fff : map.U8() & 0x7f);
            if (id == item && index != 0) indices.push_back(index);
        }
        found = id == item;
    }
    return indices;
}

// True when the coding configuration of the primary image (of a grid's first
// tile, for a grid) has no chroma: an hvcC of chroma format 0 (4:0:0), or an
// av1C with its mono_chrome bit. libheif 1.15 tells no caller; such a picture
// is decoded as the grey plane it is.
bool IsMonochrome(ByteSource source, uint32_t primary) {
    constexpr uint32_t kMeta = 0x6d657461, kIprp = 0x69707270, kIpco = 0x6970636f, kIpma = 0x69706d61,
                       kIref = 0x69726566, kDimg = 0x64696d67, kHvcC = 0x68766343, kAv1C = 0x61763143;
    Box meta, iprp, ipco, ipma;
    if (!FindBox(source, 0, source.size, kMeta, meta) || !FindBox(source, meta.begin + 4, meta.end, kIprp, iprp) ||
        !FindBox(source, iprp.begin, iprp.end, kIpco, ipco) || !FindBox(source, iprp.begin, iprp.end, kIpma, ipma)) {
        return false;
    }
    // A grid's coding is its first tile's (its first dimg reference).
    uint32_t item = primary;
    Box iref;
    if (FindBox(source, meta.begin + 4, meta.end, kIref, iref) && iref.end > iref.begin) {
        const bool wide = source.data[iref.begin] != 0;
        ByteReader reader(source, iref.begin + 4);
        Box reference;
        while (NextBox(reader, iref.end, reference)) {
            ByteReader ids(source, reference.begin);
            const uint32_t from = wide ? ids.U32Be() : ids.U16Be();
            const uint16_t count = ids.U16Be();
            const uint32_t to = wide ? ids.U32Be() : ids.U16Be();
            if (reference.type == kDimg && from == primary && count > 0 && ids.ok() && ids.offset() <= reference.end) {
                item = to;
                break;
            }
        }
    }
    const std::vector<uint32_t> indices = PropertyIndicesOf(source, ipma, item);
    ByteReader properties(source, ipco.begin);
    Box property;
    for (uint32_t n = 1; !indices.empty() && NextBox(properties, ipco.end, property); ++n) {
        if (std::find(indices.begin(), indices.end(), n) == indices.end()) continue;
        const size_t size = property.end - property.begin;
        if (property.type == kHvcC && size > 16) return (source.data[property.begin + 16] & 3) == 0;
        if (property.type == kAv1C && size > 2) return (source.data[property.begin + 2] & 0x10) != 0;
    }
    return false;
}

// The ispe property of `item` (a grid's tile, which libheif hands out no
// handle for): false when it has none.
bool IspeOf(ByteSource source, uint32_t item, uint32_t& width, uint32_t& height) {
    constexpr uint32_t kMeta = 0x6d657461, kIprp = 0x69707270, kIpco = 0x6970636f, kIpma = 0x69706d61,
                       kIspe = 0x69737065;
    Box meta, iprp, ipco, ipma;
    if (!FindBox(source, 0, source.size, kMeta, meta) || meta.end - meta.begin < 4 ||
        !FindBox(source, meta.begin + 4, meta.end, kIprp, iprp) ||
        !FindBox(source, iprp.begin, iprp.end, kIpco, ipco) || !FindBox(source, iprp.begin, iprp.end, kIpma, ipma)) {
        return false;
    }
    const std::vector<uint32_t> indices = PropertyIndicesOf(source, ipma, item);
    ByteReader properties(source, ipco.begin);
    Box property;
    for (uint32_t n = 1; !indices.empty() && NextBox(properties, ipco.end, property); ++n) {
        if (property.type != kIspe || property.end - property.begin < 12 ||
            std::find(indices.begin(), indices.end(), n) == indices.end()) {
            continue;
        }
        ByteReader size(source, property.begin + 4);
        width = size.U32Be();
        height = size.U32Be();
        return size.ok();
    }
    return false;
}

// An unsigned field of 0, 4 or 8 bytes, as iloc sizes its fields.
uint64_t SizedField(ByteReader& reader, unsigned bytes) {
    if (bytes == 4) return reader.U32Be();
    if (bytes == 8) return uint64_t(reader.U32Be()) << 32 | reader.U32Be();
    if (bytes != 0) reader.Seek(SIZE_MAX);  // no such size: damage
    return 0;
}

// Where the first bytes of `item` lie, by its iloc entry: in the file, or
// in the idat box. False when the entry cannot be found or read.
bool ItemDataOf(ByteSource source, const Box& meta, uint32_t item, size_t& begin, size_t& end) {
    constexpr uint32_t kIloc = 0x696c6f63, kIdat = 0x69646174;
    Box iloc;
    if (!FindBox(source, meta.begin + 4, meta.end, kIloc, iloc) || iloc.end - iloc.begin < 8) return false;
    ByteReader entries(ByteSource{source.data, iloc.end}, iloc.begin);
    const uint8_t version = entries.U8();
    entries.Skip(3);
    const uint8_t sizes = entries.U8(), more = entries.U8();
    const unsigned offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = more >> 4;
    const unsigned indexSize = version >= 1 ? more & 15 : 0;
    const uint32_t count = version < 2 ? entries.U16Be() : entries.U32Be();
    for (uint32_t n = 0; n < count && entries.ok(); ++n) {
        const uint32_t id = version < 2 ? entries.U16Be() : entries.U32Be();
        const unsigned method = version >= 1 ? entries.U16Be() & 15 : 0;
        entries.Skip(2);  // data_reference_index
        const uint64_t base = SizedField(entries, baseSize);
        const uint16_t extents = entries.U16Be();
        uint64_t offset = 0, length = 0;
        for (uint16_t e = 0; e < extents && entries.ok(); ++e) {
            SizedField(entries, indexSize);
            const uint64_t extentOffset = SizedField(entries, offsetSize), extentLength = SizedField(entries, lengthSize);
            if (e == 0) offset = extentOffset, length = extentLength;
        }
        if (!entries.ok() || id != item) continue;
        size_t origin = 0, limit = source.size;
        if (method == 1) {
            Box idat;
            if (!FindBox(source, meta.begin + 4, meta.end, kIdat, idat)) return false;
            origin = idat.begin, limit = idat.end;
        } else if (method != 0) {
            return false;
        }
        const uint64_t first = uint64_t(origin) + base + offset;
        if (base > limit || offset > limit || first > limit) return false;
        begin = size_t(first);
        end = length == 0 || length > limit - first ? limit : size_t(first + length);
        return true;
    }
    return false;
}

// Each item's type, by id, as libheif 1.15 sees them: the first infe box of
// an id is the item (a later one with the same id is passed over), and one
// of version 0 or 1 has no type (0 here).
std::vector<std::pair<uint32_t, uint32_t>> ItemTypesOf(ByteSource source, const Box& meta) {
    constexpr uint32_t kIinf = 0x69696e66, kInfe = 0x696e6665;
    std::vector<std::pair<uint32_t, uint32_t>> items;
    Box iinf;
    if (meta.end - meta.begin < 4 || !FindBox(source, meta.begin + 4, meta.end, kIinf, iinf) ||
        iinf.end - iinf.begin < 6) {
        return items;
    }
    const size_t first = iinf.begin + (source.data[iinf.begin] == 0 ? 6 : 8);
    ByteReader entries(source, first <= iinf.end ? first : iinf.end);
    Box infe;
    while (NextBox(entries, iinf.end, infe)) {
        if (infe.type != kInfe || infe.end - infe.begin < 4) continue;
        const uint8_t version = source.data[infe.begin];
        ByteReader item(ByteSource{source.data, infe.end}, infe.begin + 4);
        const uint32_t id = version <= 2 ? item.U16Be() : item.U32Be();
        uint32_t type = 0;
        if (version >= 2) {
            item.Skip(2);
            type = item.U32Be();
        }
        if (item.ok()) items.emplace_back(id, type);
    }
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    items.erase(std::unique(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                items.end());
    return items;
}

// False when the primary is a grid or an overlay whose own data declares a
// canvas larger than its ispe in either direction. libheif 1.15 allocates
// the canvas its data declares (a file of 600 bytes can ask for gigabytes,
// and zeroes them) and checks only each side against the size limit.
bool CanvasWithinIspe(ByteSource source, uint32_t primary, uint32_t ispeWidth, uint32_t ispeHeight) {
    constexpr uint32_t kMeta = 0x6d657461, kGrid = 0x67726964, kIovl = 0x696f766c;
    Box meta;
    if (!FindBox(source, 0, source.size, kMeta, meta) || meta.end - meta.begin < 4) return true;
    const std::vector<std::pair<uint32_t, uint32_t>> items = ItemTypesOf(source, meta);
    const auto item = std::lower_bound(items.begin(), items.end(), std::make_pair(primary, uint32_t(0)));
    const uint32_t type = item != items.end() && item->first == primary ? item->second : 0;
    if (type != kGrid && type != kIovl) return true;
    size_t begin = 0, end = 0;
    if (!ItemDataOf(source, meta, primary, begin, end)) return true;  // libheif refuses what it cannot read
    ByteReader data(ByteSource{source.data, end}, begin);
    data.Skip(1);
    const bool wide = (data.U8() & 1) != 0;
    data.Skip(type == kGrid ? 2 : 8);  // rows and columns; or the four fill values
    const uint32_t width = wide ? data.U32Be() : data.U16Be();
    const uint32_t height = wide ? data.U32Be() : data.U16Be();
    return !data.ok() || (width <= ispeWidth && height <= ispeHeight);
}

// libheif 1.15 reads each entity group of a grpl box as its ids alone,
// whatever size the group's box gives, so the fields of a pyramid (pymd)
// after them are taken for another group and fail the whole file. It uses
// the groups for nothing: a file whose meta box holds a grpl box is handed
// to it as a copy (in `copy`) with the type of each such box made `free`,
// any other file as it is. No data: the copy could not be made.
ByteSource WithoutEntityGroups(ByteSource source, std::unique_ptr<uint8_t[]>& copy) {
    constexpr uint32_t kMeta = 0x6d657461, kGrpl = 0x6772706c;
    Box meta;
    if (!FindBox(source, 0, source.size, kMeta, meta) || meta.end - meta.begin < 4) return source;
    ByteReader children(source, meta.begin + 4);
    Box child;
    while (NextBox(children, meta.end, child)) {
        if (child.type != kGrpl) continue;
        if (!copy) {
            copy.reset(new (std::nothrow) uint8_t[source.size]);
            if (!copy) return {};
            std::memcpy(copy.get(), source.data, source.size);
        }
        std::memcpy(copy.get() + child.start + 4, "free", 4);
    }
    return copy ? ByteSource{copy.get(), source.size} : source;
}

// True when every image the primary's decoding reaches through dimg
// references (a grid's tiles, an iden's or iovl's sources, and theirs) is an
// item libheif takes for an image (hvc1, av01, vvc1, grid, iden, iovl). libheif
// 1.15 does not check this: it asserts, and the assertion ends the program.
// A grid that names one tile more than once is refused too: libheif would
// decode it once for every place (thousands of times, for seconds, before it
// gives up). `primaryTiles` gets the primary's own references, in order.
bool DerivationsResolve(ByteSource source, uint32_t primary, std::vector<uint32_t>& primaryTiles) {
    constexpr uint32_t kMeta = 0x6d657461, kIref = 0x69726566, kDimg = 0x64696d67;
    constexpr uint32_t kImageTypes[] = {0x68766331 /* hvc1 */, 0x61763031 /* av01 */, 0x76766331 /* vvc1 */,
                                        0x67726964 /* grid */, 0x6964656e /* iden */, 0x696f766c /* iovl */};
    Box meta, iref;
    if (!FindBox(source, 0, source.size, kMeta, meta) || meta.end - meta.begin < 4) return true;
    constexpr uint32_t kGrid = 0x67726964;
    std::vector<uint32_t> images, grids;
    for (const auto& [id, type] : ItemTypesOf(source, meta)) {
        if (std::find(std::begin(kImageTypes), std::end(kImageTypes), type) != std::end(kImageTypes)) {
            images.push_back(id);
        }
        if (type == kGrid) grids.push_back(id);
    }
    // (Both in the order of their ids already.)
    // Every dimg reference, from -> to, read as libheif reads iref: each
    // reference's box header, then its ids one after another, whatever size
    // the header gives (libheif does not look at it). Anything that runs
    // past the iref box is damage.
    std::vector<std::pair<uint32_t, uint32_t>> derived;
    if (FindBox(source, meta.begin + 4, meta.end, kIref, iref) && iref.end - iref.begin >= 4) {
        constexpr uint32_t kUuid = 0x75756964;
        const bool wide = source.data[iref.begin] != 0;
        ByteReader ids(ByteSource{source.data, iref.end}, iref.begin + 4);
        while (ids.ok() && ids.offset() < iref.end) {
            const uint32_t size = ids.U32Be();
            const uint32_t type = ids.U32Be();
            if (size == 1) ids.Skip(8);
            if (type == kUuid) ids.Skip(16);
            const uint32_t from = wide ? ids.U32Be() : ids.U16Be();
            const uint16_t count = ids.U16Be();
            for (uint16_t n = 0; n < count && ids.ok(); ++n) {
                const uint32_t to = wide ? ids.U32Be() : ids.U16Be();
                if (type == kDimg) derived.emplace_back(from, to);
            }
        }
        if (!ids.ok()) return false;
    }
    for (const auto& [from, to] : derived) {
        if (from == primary) primaryTiles.push_back(to);
    }
    std::sort(derived.begin(), derived.end());
    for (size_t n = 1; n < derived.size(); ++n) {
        if (derived[n] == derived[n - 1] && std::binary_search(grids.begin(), grids.end(), derived[n].first)) {
            return false;
        }
    }
    // Each image is followed once, marked by its place among the images.
    std::vector<bool> seen(images.size());
    std::vector<uint32_t> pending{primary};
    while (!pending.empty()) {
        const uint32_t item = pending.back();
        pending.pop_back();
        auto it = std::lower_bound(derived.begin(), derived.end(), std::make_pair(item, uint32_t(0)));
        for (; it != derived.end() && it->first == item; ++it) {
            const auto image = std::lower_bound(images.begin(), images.end(), it->second);
            if (image == images.end() || *image != it->second) return false;
            const size_t place = size_t(image - images.begin());
            if (seen[place]) continue;
            seen[place] = true;
            pending.push_back(it->second);
        }
    }
    return true;
}

// Samples coded in the limited ("video") range, 16..235 at 8 bits and the
// same scaled at deeper ones, spread over the whole range of `bits`.
uint16_t ExpandLimited(unsigned value, int bits) {
    const int64_t low = int64_t(16) << (bits - 8), span = int64_t(219) << (bits - 8);
    const int64_t maximum = (int64_t(1) << bits) - 1;
    const int64_t full = ((int64_t(value) - low) * maximum + span / 2) / span;
    return uint16_t(std::clamp<int64_t>(full, 0, maximum));
}

// The range a picture's samples were coded in, as its nclx says: the colr
// box of the item (which libheif too puts before the coded stream's), else
// the coded stream's own flag where libheif still has it (it drops it when
// it takes the grey plane out of the decoder's picture).
// `streamLimited`: what the coded stream itself says, when libheif has
// dropped it.
bool IsLimitedRange(const heif_image_handle* handle, const heif_image* decoded, bool streamLimited) {
    heif_color_profile_nclx* raw = nullptr;
    heif_error error = Heif().heif_image_handle_get_nclx_color_profile(handle, &raw);
    std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(raw);
    if (error.code != heif_error_Ok || !nclx) {
        raw = nullptr;
        error = Heif().heif_image_get_nclx_color_profile(decoded, &raw);
        nclx.reset(raw);
        if (error.code != heif_error_Ok || !nclx) return streamLimited;
    }
    return !nclx->full_range_flag;
}

// The alpha auxiliary image of `handle` (of type alpha, never a depth map), or none.
std::unique_ptr<heif_image_handle, HandleFree> AlphaHandleOf(const heif_image_handle* handle) {
    const int count = Heif().heif_image_handle_get_number_of_auxiliary_images(handle, 0);
    std::vector<heif_item_id> ids(size_t(std::max(count, 0)));
    if (count <= 0 || Heif().heif_image_handle_get_list_of_auxiliary_image_IDs(handle, 0, ids.data(), count) != count) {
        return nullptr;
    }
    for (const heif_item_id id : ids) {
        heif_image_handle* rawAux = nullptr;
        if (Heif().heif_image_handle_get_auxiliary_image_handle(handle, id, &rawAux).code != heif_error_Ok || !rawAux) continue;
        std::unique_ptr<heif_image_handle, HandleFree> aux(rawAux);
        const char* type = nullptr;
        if (Heif().heif_image_handle_get_auxiliary_type(aux.get(), &type).code != heif_error_Ok || !type) continue;
        const bool isAlpha = std::strcmp(type, "urn:mpeg:hevc:2015:auxid:1") == 0 ||
                             std::strcmp(type, "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha") == 0 ||
                             std::strcmp(type, "urn:mpeg:avc:2015:auxid:1") == 0;
        Heif().heif_image_handle_free_auxiliary_types(aux.get(), &type);
        if (isAlpha) return aux;
    }
    return nullptr;
}

// The meta box and its item properties (ipco) and associations (ipma):
// false when the file lacks one of them.
bool ItemProperties(ByteSource source, Box& meta, Box& ipco, Box& ipma) {
    constexpr uint32_t kMeta = 0x6d657461, kIprp = 0x69707270, kIpco = 0x6970636f, kIpma = 0x69706d61;
    Box iprp;
    return FindBox(source, 0, source.size, kMeta, meta) && meta.end - meta.begin >= 4 &&
           FindBox(source, meta.begin + 4, meta.end, kIprp, iprp) && FindBox(source, iprp.begin, iprp.end, kIpco, ipco) &&
           FindBox(source, iprp.begin, iprp.end, kIpma, ipma);
}

// The auxiliary item that is `primary`'s alpha (an auxl reference to it,
// with an auxC of an alpha type, never a depth map), or 0 for none.
uint32_t AlphaItemOf(ByteSource source, uint32_t primary) {
    constexpr uint32_t kIref = 0x69726566, kAuxl = 0x6175786c, kAuxC = 0x61757843;
    Box meta, ipco, ipma, iref;
    if (!ItemProperties(source, meta, ipco, ipma) || !FindBox(source, meta.begin + 4, meta.end, kIref, iref) ||
        iref.end - iref.begin < 4) {
        return 0;
    }
    const bool wide = source.data[iref.begin] != 0;
    ByteReader reader(source, iref.begin + 4);
    Box reference;
    while (NextBox(reader, iref.end, reference)) {
        if (reference.type != kAuxl) continue;
        ByteReader ids(ByteSource{source.data, reference.end}, reference.begin);
        const uint32_t from = wide ? ids.U32Be() : ids.U16Be();
        const uint16_t count = ids.U16Be();
        bool toPrimary = false;
        for (uint16_t n = 0; n < count && ids.ok(); ++n) toPrimary = (wide ? ids.U32Be() : ids.U16Be()) == primary || toPrimary;
        if (!ids.ok() || !toPrimary) continue;
        const std::vector<uint32_t> indices = PropertyIndicesOf(source, ipma, from);
        ByteReader properties(source, ipco.begin);
        Box property;
        for (uint32_t n = 1; !indices.empty() && NextBox(properties, ipco.end, property); ++n) {
            if (property.type != kAuxC || property.end - property.begin < 5 ||
                std::find(indices.begin(), indices.end(), n) == indices.end()) {
                continue;
            }
            const char* urn = reinterpret_cast<const char*>(source.data + property.begin + 4);
            const std::string type(urn, strnlen(urn, property.end - property.begin - 4));
            if (type == "urn:mpeg:hevc:2015:auxid:1" || type == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha" ||
                type == "urn:mpeg:avc:2015:auxid:1") {
                return from;
            }
        }
    }
    return 0;
}

// The transformative properties of `item` (irot, imir, clap), in the order
// ipma associates them, which is the order libheif applies them in.
std::vector<Box> TransformsOf(ByteSource source, uint32_t item) {
    constexpr uint32_t kIrot = 0x69726f74, kImir = 0x696d6972, kClap = 0x636c6170;
    std::vector<Box> transforms;
    Box meta, ipco, ipma;
    if (!ItemProperties(source, meta, ipco, ipma)) return transforms;
    std::vector<Box> properties;
    ByteReader reader(source, ipco.begin);
    Box property;
    while (NextBox(reader, ipco.end, property)) properties.push_back(property);
    for (const uint32_t index : PropertyIndicesOf(source, ipma, item)) {
        if (index > properties.size()) continue;
        const Box& chosen = properties[index - 1];
        if (chosen.type == kIrot || chosen.type == kImir || chosen.type == kClap) transforms.push_back(chosen);
    }
    return transforms;
}

// libheif's fractions for clap: 32-bit parts halved until both are within
// 2^16, so that its crop of the colour is reproduced exactly.
struct ClapFraction {
    int64_t numerator = 0, denominator = 1;
    ClapFraction(int64_t n, int64_t d) : numerator(n), denominator(d) {
        while (denominator > 0x10000 || denominator < -0x10000) numerator /= 2, denominator /= 2;
        while (numerator > 0x10000 || numerator < -0x10000) numerator /= 2, denominator /= 2;
    }
    ClapFraction operator+(const ClapFraction& b) const {
        if (denominator == b.denominator) return {numerator + b.numerator, denominator};
        return {numerator * b.denominator + b.numerator * denominator, denominator * b.denominator};
    }
    ClapFraction operator-(const ClapFraction& b) const {
        if (denominator == b.denominator) return {numerator - b.numerator, denominator};
        return {numerator * b.denominator - b.numerator * denominator, denominator * b.denominator};
    }
    ClapFraction operator+(int64_t v) const { return {numerator + v * denominator, denominator}; }
    ClapFraction operator-(int64_t v) const { return {numerator - v * denominator, denominator}; }
    ClapFraction operator/(int64_t v) const { return {numerator, denominator * v}; }
    bool Valid() const { return denominator != 0; }
    int64_t RoundDown() const { return numerator / denominator; }
    int64_t Round() const { return (numerator + denominator / 2) / denominator; }
};

// `samples` (`width` x `height`) turned, mirrored and cropped by
// `transforms` as libheif transforms a picture: an alpha item that has no
// transformative property of its own takes those of its colour item, as the
// picture is one. False for a clap libheif would refuse.
bool ApplyTransforms(ByteSource source, const std::vector<Box>& transforms, std::vector<uint16_t>& samples, int& width,
                     int& height) {
    constexpr uint32_t kIrot = 0x69726f74, kImir = 0x696d6972;
    std::vector<uint16_t> out;
    for (const Box& transform : transforms) {
        const size_t size = transform.end - transform.begin;
        const int w = width, h = height;
        if (transform.type == kIrot) {
            if (size < 1) return false;
            const int angle = (source.data[transform.begin] & 3) * 90;
            if (angle == 0) continue;
            out.resize(samples.size());
            const int outWidth = angle == 180 ? w : h;
            for (int y = 0; y < (angle == 180 ? h : w); ++y) {
                for (int x = 0; x < outWidth; ++x) {
                    size_t from;
                    if (angle == 90) from = size_t(x) * size_t(w) + size_t(w - 1 - y);
                    else if (angle == 180) from = size_t(h - 1 - y) * size_t(w) + size_t(w - 1 - x);
                    else from = size_t(h - 1 - x) * size_t(w) + size_t(y);
                    out[size_t(y) * size_t(outWidth) + size_t(x)] = samples[from];
                }
            }
            samples.swap(out);
            if (angle != 180) std::swap(width, height);
        } else if (transform.type == kImir) {
            if (size < 1) return false;
            const bool leftRight = (source.data[transform.begin] & 1) != 0;
            for (int y = 0; y < (leftRight ? h : h / 2); ++y) {
                for (int x = 0; x < (leftRight ? w / 2 : w); ++x) {
                    const size_t a = size_t(y) * size_t(w) + size_t(x);
                    const size_t b = leftRight ? size_t(y) * size_t(w) + size_t(w - 1 - x)
                                               : size_t(h - 1 - y) * size_t(w) + size_t(x);
                    std::swap(samples[a], samples[b]);
                }
            }
        } else {
            ByteReader clap(ByteSource{source.data, transform.end}, transform.begin);
            uint32_t v[8];
            for (uint32_t& value : v) value = clap.U32Be();
            if (!clap.ok()) return false;
            for (const int i : {0, 1, 2, 3, 5, 7}) {
                if (v[i] > 0x7fffffffu) return false;
            }
            const ClapFraction clapWidth(v[0], v[1]), clapHeight(v[2], v[3]);
            const ClapFraction horizontal{int32_t(v[4]), int32_t(v[5])}, vertical{int32_t(v[6]), int32_t(v[7])};
            if (!clapWidth.Valid() || !clapHeight.Valid() || !horizontal.Valid() || !vertical.Valid()) return false;
            const ClapFraction leftEdge = horizontal + ClapFraction(w - 1, 2) - (clapWidth - 1) / 2;
            const ClapFraction topEdge = vertical + ClapFraction(h - 1, 2) - (clapHeight - 1) / 2;
            if (!leftEdge.Valid() || !topEdge.Valid()) return false;
            int64_t left = leftEdge.RoundDown(), top = topEdge.Round();
            const ClapFraction rightEdge = clapWidth - 1 + left, bottomEdge = clapHeight - 1 + top;
            if (!rightEdge.Valid() || !bottomEdge.Valid()) return false;
            int64_t right = rightEdge.Round(), bottom = bottomEdge.Round();
            left = std::max<int64_t>(left, 0), top = std::max<int64_t>(top, 0);
            right = std::min<int64_t>(right, w - 1), bottom = std::min<int64_t>(bottom, h - 1);
            if (left > right || top > bottom) return false;
            const int outWidth = int(right - left + 1), outHeight = int(bottom - top + 1);
            out.resize(size_t(outWidth) * size_t(outHeight));
            for (int y = 0; y < outHeight; ++y) {
                for (int x = 0; x < outWidth; ++x) {
                    out[size_t(y) * size_t(outWidth) + size_t(x)] = samples[size_t(top + y) * size_t(w) + size_t(left + x)];
                }
            }
            samples.swap(out);
            width = outWidth, height = outHeight;
        }
    }
    return true;
}

// The alpha auxiliary image's own range: libheif 1.15 pastes its samples in
// as coded, so an alpha item whose colr box (else, `streamLimited`, its coded
// stream) says limited range is expanded here.
bool AlphaIsLimitedRange(const heif_image_handle* handle, bool streamLimited) {
    const std::unique_ptr<heif_image_handle, HandleFree> aux = AlphaHandleOf(handle);
    if (!aux) return false;
    heif_color_profile_nclx* raw = nullptr;
    const heif_error error = Heif().heif_image_handle_get_nclx_color_profile(aux.get(), &raw);
    std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(raw);
    if (error.code != heif_error_Ok || !nclx) return streamLimited;
    return !nclx->full_range_flag;
}

// The alpha samples of interleaved RGBA (8 bits, or 16 in the machine's
// order) expanded from the limited range in place.
void ExpandInterleavedAlpha(const DecodedPicture& picture, uint8_t* pixels) {
    for (uint32_t y = 0; y < picture.height; ++y) {
        uint8_t* row = pixels + picture.stride * y;
        for (uint32_t x = 0; x < picture.width; ++x) {
            if (picture.bits <= 8) {
                uint8_t& a = row[size_t(x) * 4 + 3];
                a = uint8_t(ExpandLimited(a, 8));
            } else {
                uint16_t a;
                std::memcpy(&a, row + size_t(x) * 8 + 6, 2);
                a = ExpandLimited(a, picture.bits);
                std::memcpy(row + size_t(x) * 8 + 6, &a, 2);
            }
        }
    }
}


// The grey plane of an alpha picture decoded apart, as samples of `bits`
// (expanded from the limited range first where `limited`), and its size.
bool AlphaSamples(const heif_image* decoded, int bits, bool limited, std::vector<uint16_t>& samples, int& width,
                  int& height) {
    int stride = 0;
    const uint8_t* plane = Heif().heif_image_get_plane_readonly(decoded, heif_channel_Y, &stride);
    const int own = Heif().heif_image_get_bits_per_pixel_range(decoded, heif_channel_Y);
    width = Heif().heif_image_get_width(decoded, heif_channel_Y);
    height = Heif().heif_image_get_height(decoded, heif_channel_Y);
    if (!plane || stride <= 0 || own < 8 || own > 16 || width <= 0 || height <= 0 ||
        uint64_t(width) * uint64_t(height) > kPixelLimit) {
        return false;
    }
    const unsigned ownMaximum = (1u << own) - 1, maximum = (1u << bits) - 1;
    samples.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = plane + size_t(stride) * size_t(y);
        for (int x = 0; x < width; ++x) {
            unsigned v;
            if (own <= 8) {
                v = row[x];
            } else {
                uint16_t wide;
                std::memcpy(&wide, row + 2 * size_t(x), 2);
                v = std::min<unsigned>(wide, ownMaximum);
            }
            if (limited) v = ExpandLimited(v, own);
            samples[size_t(y) * size_t(width) + size_t(x)] = uint16_t((v * maximum + ownMaximum / 2) / ownMaximum);
        }
    }
    return true;
}

// A grey picture's planes (grey, and alpha when it has one) interleaved into
// `buffer`, each expanded from the limited range where the file says so: 8
// bits a sample when both planes have 8, else 16.
bool GreyPlanes(const heif_image* decoded, bool alpha, bool greyLimited, bool alphaLimited, DecodedPicture& picture,
                std::unique_ptr<uint8_t[]>& buffer) {
    struct Plane {
        const uint8_t* data = nullptr;
        int stride = 0, bits = 0;
        bool limited = false;
    };
    Plane planes[2];
    const heif_channel names[2] = {heif_channel_Y, heif_channel_Alpha};
    const int count = alpha ? 2 : 1;
    const int width = Heif().heif_image_get_width(decoded, heif_channel_Y);
    const int height = Heif().heif_image_get_height(decoded, heif_channel_Y);
    if (width <= 0 || height <= 0) return false;
    bool eightBit = true;
    for (int p = 0; p < count; ++p) {
        planes[p].data = Heif().heif_image_get_plane_readonly(decoded, names[p], &planes[p].stride);
        planes[p].bits = Heif().heif_image_get_bits_per_pixel_range(decoded, names[p]);
        planes[p].limited = p == 0 ? greyLimited : alphaLimited;
        if (!planes[p].data || planes[p].stride <= 0 || planes[p].bits < 8 || planes[p].bits > 16 ||
            Heif().heif_image_get_width(decoded, names[p]) != width || Heif().heif_image_get_height(decoded, names[p]) != height) {
            return false;
        }
        eightBit = eightBit && planes[p].bits == 8;
    }
    const size_t sampleSize = eightBit ? 1 : 2;
    picture.width = uint32_t(width);
    picture.height = uint32_t(height);
    picture.bits = eightBit ? 8 : 16;
    picture.stride = size_t(width) * count * sampleSize;
    buffer.reset(new (std::nothrow) uint8_t[picture.stride * size_t(height)]);
    if (!buffer) return false;
    for (int y = 0; y < height; ++y) {
        uint8_t* out = buffer.get() + picture.stride * size_t(y);
        for (int p = 0; p < count; ++p) {
            const Plane& plane = planes[p];
            const uint8_t* row = plane.data + size_t(plane.stride) * size_t(y);
            const unsigned maximum = (1u << plane.bits) - 1;
            for (int x = 0; x < width; ++x) {
                unsigned v;
                if (plane.bits <= 8) {
                    v = row[x];
                } else {
                    uint16_t wide;
                    std::memcpy(&wide, row + 2 * size_t(x), 2);
                    v = std::min<unsigned>(wide, maximum);
                }
                if (plane.limited) v = ExpandLimited(v, plane.bits);
                const size_t at = size_t(x) * count + size_t(p);
                if (eightBit) {
                    out[at] = uint8_t(v);
                } else {
                    const uint16_t sample = uint16_t((uint64_t(v) * 65535 + maximum / 2) / maximum);
                    std::memcpy(out + 2 * at, &sample, 2);
                }
            }
        }
    }
    picture.pixels = buffer.get();
    return true;
}

// The image a file gives: its primary image, unless pitm names the alpha
// or another auxiliary image or the thumbnail of another image, which
// libheif 1.15 takes for the primary all the same (and leaves out of its
// top-level images); then the first top-level image, the one heif-convert
// reads. False when there is neither.
bool ImageToRead(heif_context* context, heif_item_id& id) {
    if (Heif().heif_context_get_primary_image_ID(context, &id).code != heif_error_Ok) return false;
    const int count = Heif().heif_context_get_number_of_top_level_images(context);
    if (count <= 0) return false;
    std::vector<heif_item_id> topLevel(static_cast<size_t>(count));
    if (Heif().heif_context_get_list_of_top_level_image_IDs(context, topLevel.data(), count) != count) return false;
    if (std::find(topLevel.begin(), topLevel.end(), id) == topLevel.end()) id = topLevel.front();
    return true;
}

}  // namespace

bool HasBrandOf(ByteSource source, Coding coding) {
    ByteReader reader(source);
    const uint32_t boxSize = reader.U32Be();
    const uint32_t type = reader.U32Be();
    if (!reader.ok() || type != 0x66747970 /* ftyp */ || boxSize < 16 || boxSize > source.size) return false;
    bool hevc = false, av1 = false, generic = false;
    // The major brand, the minor version (skipped), then the compatible brands.
    for (size_t at = 8; at + 4 <= boxSize; at += 4) {
        if (at == 12) continue;
        const uint8_t* brand = source.data + at;
        hevc = hevc || IsOneOf(brand, {"heic", "heix", "heim", "heis", "hevc", "hevx"});
        av1 = av1 || IsOneOf(brand, {"avif", "avis"});
        generic = generic || IsOneOf(brand, {"mif1", "msf1"});
    }
    if (coding == Coding::Av1) return av1;
    return hevc || (generic && !av1);
}

bool Read(ByteSource source, Coding coding, int32_t formatCode, Image& image) {
    const char* const name = coding == Coding::Hevc ? "HEIF" : "AVIF";
    // The first HEIF or AVIF file of the process opens libheif, and the
    // first of each coding its decoder's library.
    if (!LibrariesUsable(Libheif(), DecoderLibraryProblem(coding), name, image)) return false;
    auto fail = [&](const char* what) { return image.Fail(std::string(name) + ": " + what); };
    // What libheif reads (without a copy of its own): it outlives the context.
    std::unique_ptr<uint8_t[]> withoutGroups;
    const ByteSource forLibheif = WithoutEntityGroups(source, withoutGroups);
    if (!forLibheif.data) return image.Fail("内存不足");
    std::unique_ptr<heif_context, ContextFree> context(Heif().heif_context_alloc());
    if (!context) return image.Fail("内存不足");
    // The tiles of a grid are decoded on the cores this call's share holds
    // (the caller waits for them; none: the caller decodes them itself);
    // libheif joins its threads before heif_decode_image returns. The cores
    // go back before the rows are placed.
    CoreShare cores(CoreCount());
    Heif().heif_context_set_max_decoding_threads(context.get(), cores.threads() > 1 ? int(cores.threads()) : 0);
    if (Heif().heif_context_read_from_memory_without_copy(context.get(), forLibheif.data, forLibheif.size, nullptr)
            .code != heif_error_Ok) {
        return fail("文件结构损坏");
    }
    heif_item_id primary = 0;
    if (!ImageToRead(context.get(), primary)) return fail("没有主图像");
    heif_image_handle* rawHandle = nullptr;
    if (Heif().heif_context_get_image_handle(context.get(), primary, &rawHandle).code != heif_error_Ok || !rawHandle) {
        return fail("没有主图像");
    }
    std::unique_ptr<heif_image_handle, HandleFree> handle(rawHandle);
    std::vector<uint32_t> tiles;
    if (!DerivationsResolve(source, primary, tiles)) return fail("文件结构损坏");
    bool alpha = Heif().heif_image_handle_has_alpha_channel(handle.get());
    const bool grey = IsMonochrome(source, primary);
    // libheif attaches an alpha item only where its size after its own
    // transformations is the colour's (never, then, one without ispe, nor
    // one without the colour's turn or crop), and turns it by its own
    // transformations alone. An alpha item without any of its own takes the
    // colour's, as the picture is one (avifenc writes them to the colour
    // item only); one with its own keeps them. Such an alpha item is decoded
    // apart and joined with the colour here. (AVIF only, as avifdec reads
    // them; a HEIF file keeps libheif's picture, which heif-convert gives.)
    std::unique_ptr<heif_image_handle, HandleFree> alphaItem;
    if (!grey) alphaItem = AlphaHandleOf(handle.get());
    const uint32_t alphaId = alphaItem && coding == Coding::Av1 ? AlphaItemOf(source, primary) : 0;
    const std::vector<Box> colourTransforms = TransformsOf(source, primary);
    const bool alphaTakesColourTransforms =
        alphaId != 0 && !colourTransforms.empty() && TransformsOf(source, alphaId).empty();
    const bool alphaUnattached = !alpha && alphaId != 0;
    if (!alpha && alphaId == 0) alphaItem.reset();
    alpha = alpha || alphaItem;
    int channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
    const uint32_t width = uint32_t(Heif().heif_image_handle_get_width(handle.get()));
    const uint32_t height = uint32_t(Heif().heif_image_handle_get_height(handle.get()));
    // The size before the transformations is what the decoder allocates.
    const int ispeWidth = Heif().heif_image_handle_get_ispe_width(handle.get());
    const int ispeHeight = Heif().heif_image_handle_get_ispe_height(handle.get());
    if (!PictureAllowed(width, height, channels) || ispeWidth < 0 || ispeHeight < 0 ||
        !PictureAllowed(uint32_t(ispeWidth), uint32_t(ispeHeight), channels) ||
        uint64_t(ispeWidth) * uint64_t(ispeHeight) > kPixelLimit) {
        return fail("图像尺寸无效或过大");
    }
    if (!CanvasWithinIspe(source, primary, uint32_t(ispeWidth), uint32_t(ispeHeight))) {
        return fail("图像尺寸无效或过大");
    }
    // A grid is pasted into planes of the size its own item data declares;
    // one larger than the image's ispe property is refused, not allocated.
    // The limit holds for coded pictures too, which HEVC pads to whole
    // coding blocks of up to 64 pixels, and so for a grid's tiles, which
    // may overhang its output: it admits each tile, as long as the tiles
    // together stay within the pixels a picture may have.
    int side = std::max(ispeWidth, ispeHeight);
    if (!tiles.empty()) {
        uint64_t tilePixels = 0;
        for (const uint32_t id : tiles) {
            uint32_t tileWidth = 0, tileHeight = 0;
            if (!IspeOf(source, id, tileWidth, tileHeight)) continue;
            tilePixels += uint64_t(tileWidth) * tileHeight;
            if (tilePixels > kPixelLimit || tileWidth > kPixelLimit || tileHeight > kPixelLimit) {
                return fail("图像尺寸无效或过大");
            }
            side = std::max({side, int(tileWidth), int(tileHeight)});
        }
    }
    Heif().heif_context_set_maximum_image_size_limit(context.get(), (side + 63) / 64 * 64 + 1);
    const int bits = Heif().heif_image_handle_get_luma_bits_per_pixel(handle.get());
    const bool deep = bits > 8;
    // libheif 1.15 cannot convert colour and alpha of different depths
    // together either: such an alpha item too is decoded apart, through its
    // own handle.
    // A single AVIF picture's 4:2:0 or 4:2:2 chroma is upsampled as avifdec
    // does it, by this reader's AV1 decoder, which hands libheif RGB: a
    // deep picture's alpha is joined apart (libheif's interleaving of the
    // two would fail where the depths differ).
    // (A grid's tiles are decoded on libheif's threads, and keep libheif's.)
    const bool chromaAsLibavif = coding == Coding::Av1 && tiles.empty() && !grey;
    const bool alphaApart = alphaItem && (alphaUnattached || alphaTakesColourTransforms || (deep && chromaAsLibavif) ||
                                          Heif().heif_image_handle_get_luma_bits_per_pixel(alphaItem.get()) != bits);
    // A grey picture stays in its planes (grey, alpha); a colour one comes
    // in RGB, its range already expanded by libheif's YCbCr conversion: at 8
    // bits in the planes of that conversion (libheif's interleaving would be
    // one more whole-picture copy, in memory that it zeroes first), deeper
    // ones interleaved.
    // (Asked for as YCbCr of monochrome chroma: the one request libheif 1.15
    // meets for dav1d's grey pictures and for heif-enc's, whose coded stream
    // carries chroma planes beside a 4:0:0 configuration.)
    const heif_colorspace space = grey ? heif_colorspace_YCbCr : heif_colorspace_RGB;
    const heif_chroma chroma =
        grey ? heif_chroma_monochrome
             : deep ? (alpha && !alphaApart ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                    : heif_chroma_444;

    std::unique_ptr<heif_decoding_options, OptionsFree> options(Heif().heif_decoding_options_alloc());
    if (!options) return image.Fail("内存不足");
    // The same decoder on every system, whatever else the library was built
    // with: this reader's own over libde265 and dav1d, which decode a single
    // picture on the cores of this call's share (a grid's tiles, on libheif's
    // threads, one core each). Strict decoding would only refuse unknown
    // colour code points in the coded stream. A tile that fails to decode
    // fails the whole grid.
    options->decoder_id = coding == Coding::Hevc ? kHevcDecoderId : kAv1DecoderId;
    heif_image* rawImage = nullptr;
    // The coded streams' own ranges, for an image that is not a grid: its
    // colour picture, then its alpha picture, decoded on this thread.
    std::vector<bool> streamFullRange;
    {
        const DecoderThreads decoderThreads(cores.threads());
        const StreamRanges ranges;
        int itemMatrix = 2;
        bool itemNclx = false, itemFullRange = false;
        if (chromaAsLibavif) {
            heif_color_profile_nclx* raw = nullptr;
            const heif_error error = Heif().heif_image_handle_get_nclx_color_profile(handle.get(), &raw);
            const std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(raw);
            if (error.code == heif_error_Ok && nclx) {
                itemNclx = true;
                itemMatrix = int(nclx->matrix_coefficients);
                itemFullRange = nclx->full_range_flag != 0;
            }
        }
        std::unique_ptr<Av1RgbRequest> rgb;
        if (chromaAsLibavif) rgb = std::make_unique<Av1RgbRequest>(itemNclx, itemMatrix, itemFullRange);
        if (Heif().heif_decode_image(handle.get(), &rawImage, space, chroma, options.get()).code != heif_error_Ok ||
            !rawImage) {
            return fail("图像数据损坏");
        }
        if (tiles.empty() && ranges.FullRange().size() == (alpha ? 2u : 1u)) streamFullRange = ranges.FullRange();
    }
    std::unique_ptr<heif_image, ImageFree> decoded(rawImage);
    // Without a colr box of its own, a grey or alpha plane is in the range its coded stream says.
    const bool streamGreyLimited = !streamFullRange.empty() && !streamFullRange[0];
    const bool streamAlphaLimited = streamFullRange.size() == 2 && !streamFullRange[1];
    const bool alphaLimited = alpha && !alphaApart && AlphaIsLimitedRange(handle.get(), streamAlphaLimited);
    std::unique_ptr<heif_image, ImageFree> alphaDecoded;
    bool apartLimited = false;
    if (alphaApart) {
        heif_image* rawAlpha = nullptr;
        const DecoderThreads decoderThreads(cores.threads());
        const StreamRanges ranges;
        // An alpha item libheif left out may declare no size: its picture
        // may not pass the colour's. One that cannot be decoded is left out
        // again, as libheif leaves it out.
        const std::unique_ptr<Av1PixelLimit> limit(
            alphaUnattached ? new Av1PixelLimit(uint64_t(ispeWidth) * uint64_t(ispeHeight)) : nullptr);
        std::unique_ptr<heif_decoding_options, OptionsFree> alphaOptions(Heif().heif_decoding_options_alloc());
        if (!alphaOptions) return image.Fail("内存不足");
        alphaOptions->decoder_id = options->decoder_id;
        alphaOptions->ignore_transformations = alphaTakesColourTransforms ? 1 : 0;
        if (Heif().heif_decode_image(alphaItem.get(), &rawAlpha, heif_colorspace_monochrome, heif_chroma_monochrome,
                              alphaOptions.get()).code != heif_error_Ok || !rawAlpha) {
            if (!alphaUnattached) return fail("图像数据损坏");
        }
        alphaDecoded.reset(rawAlpha);
        apartLimited = AlphaIsLimitedRange(handle.get(), ranges.FullRange().size() == 1 && !ranges.FullRange()[0]);
    }
    // The alpha item's samples at the colour's depth, turned as the picture
    // is; one that still differs from the colour in size is left out, as
    // libheif leaves it out.
    std::vector<uint16_t> apartSamples;
    std::vector<uint8_t> apartPlane;
    if (alphaApart) {
        const heif_channel colourPlane = deep ? heif_channel_interleaved : heif_channel_R;
        const int colourBits = deep ? Heif().heif_image_get_bits_per_pixel_range(decoded.get(), colourPlane) : 8;
        int alphaWidth = 0, alphaHeight = 0;
        if (alphaDecoded && (colourBits < 8 || colourBits > 16 ||
                             !AlphaSamples(alphaDecoded.get(), colourBits, apartLimited, apartSamples, alphaWidth,
                                           alphaHeight))) {
            return fail("图像数据损坏");
        }
        if (alphaTakesColourTransforms &&
            !ApplyTransforms(source, colourTransforms, apartSamples, alphaWidth, alphaHeight)) {
            alphaWidth = 0;
        }
        if (alphaWidth != Heif().heif_image_get_width(decoded.get(), colourPlane) ||
            alphaHeight != Heif().heif_image_get_height(decoded.get(), colourPlane)) {
            alpha = false;
            channels -= 1;
            apartSamples.clear();
        }
    }
    const bool joinApart = alphaApart && alpha;

    DecodedPicture picture;
    picture.channels = channels;
    picture.premultiplied = alpha && Heif().heif_image_handle_is_premultiplied_alpha(handle.get());
    picture.colour = ColourOf(handle.get());
    std::unique_ptr<uint8_t[]> interleaved;
    if (grey) {
        if (!GreyPlanes(decoded.get(), alpha, IsLimitedRange(handle.get(), decoded.get(), streamGreyLimited), alphaLimited,
                        picture, interleaved)) {
            return fail("图像数据损坏");
        }
    } else if (!deep) {
        const heif_channel names[4] = {heif_channel_R, heif_channel_G, heif_channel_B, heif_channel_Alpha};
        const int width = Heif().heif_image_get_width(decoded.get(), heif_channel_R);
        const int height = Heif().heif_image_get_height(decoded.get(), heif_channel_R);
        if (width <= 0 || height <= 0) return fail("图像数据损坏");
        for (int c = 0; c < channels; ++c) {
            if (c == 3 && joinApart) {
                apartPlane.assign(apartSamples.begin(), apartSamples.end());
                picture.planes[c] = apartPlane.data();
                picture.planeStrides[c] = size_t(width);
                continue;
            }
            int stride = 0;
            uint8_t* plane = Heif().heif_image_get_plane(decoded.get(), names[c], &stride);
            if (!plane || stride < width || Heif().heif_image_get_bits_per_pixel_range(decoded.get(), names[c]) != 8 ||
                Heif().heif_image_get_width(decoded.get(), names[c]) != width ||
                Heif().heif_image_get_height(decoded.get(), names[c]) != height) {
                return fail("图像数据损坏");
            }
            picture.planes[c] = plane;
            picture.planeStrides[c] = size_t(stride);
            if (c == 3 && alphaLimited) {
                for (int y = 0; y < height; ++y) {
                    uint8_t* row = plane + size_t(stride) * size_t(y);
                    for (int x = 0; x < width; ++x) row[x] = uint8_t(ExpandLimited(row[x], 8));
                }
            }
        }
        picture.width = uint32_t(width);
        picture.height = uint32_t(height);
    } else {
        int stride = 0;
        uint8_t* plane = Heif().heif_image_get_plane(decoded.get(), heif_channel_interleaved, &stride);
        const int decodedWidth = Heif().heif_image_get_width(decoded.get(), heif_channel_interleaved);
        const int decodedHeight = Heif().heif_image_get_height(decoded.get(), heif_channel_interleaved);
        if (!plane || stride <= 0 || decodedWidth <= 0 || decodedHeight <= 0) return fail("图像数据损坏");
        picture.width = uint32_t(decodedWidth);
        picture.height = uint32_t(decodedHeight);
        picture.bits = deep ? Heif().heif_image_get_bits_per_pixel_range(decoded.get(), heif_channel_interleaved) : 8;
        picture.pixels = plane;
        picture.stride = size_t(stride);
        if (alphaLimited) ExpandInterleavedAlpha(picture, plane);
        if (joinApart) {
            // RRGGBB and the alpha item's samples, at the colour's depth.
            const size_t joinedStride = size_t(decodedWidth) * 8;
            interleaved.reset(new (std::nothrow) uint8_t[joinedStride * size_t(decodedHeight)]);
            if (!interleaved) return image.Fail("内存不足");
            for (int y = 0; y < decodedHeight; ++y) {
                const uint8_t* from = plane + size_t(stride) * size_t(y);
                uint8_t* to = interleaved.get() + joinedStride * size_t(y);
                for (int x = 0; x < decodedWidth; ++x) {
                    std::memcpy(to + 8 * size_t(x), from + 6 * size_t(x), 6);
                    std::memcpy(to + 8 * size_t(x) + 6, &apartSamples[size_t(y) * size_t(decodedWidth) + size_t(x)], 2);
                }
            }
            picture.pixels = interleaved.get();
            picture.stride = joinedStride;
        }
    }
    const std::vector<uint8_t> exif = ExifOf(handle.get());
    picture.exif = exif.empty() ? nullptr : exif.data();
    picture.exifSize = exif.size();
    cores.KeepOnly(1);
    return PlacePicture(picture, formatCode, image);
}

}  // namespace imaging::heif_container

#include "imaging/codecs/heif_container.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/codecs/decoded_picture.h"
#include "imaging/parallel.h"

namespace imaging::heif_container {

namespace {

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleFree {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageFree {
    void operator()(heif_image* picture) const { heif_image_release(picture); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
struct NclxFree {
    void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};

// libheif holds a decoded picture three times (its planes, a grid's whole
// planes, the interleaved copy), about 10 bytes a pixel: beyond this many
// pixels a picture is refused before it is decoded.
constexpr uint64_t kPixelLimit = uint64_t(1) << 28;

// libheif registers its built-in decoders once for the whole program.
void InitialiseOnce() {
    static const bool initialised = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)initialised;
}

bool IsOneOf(const uint8_t* brand, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (std::memcmp(brand, name, 4) == 0) return true;
    }
    return false;
}

// The colours as the file describes them: its ICC profile, or its nclx box.
ColourSpace ColourOf(const heif_image_handle* handle) {
    ColourSpace colour;
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        const size_t size = heif_image_handle_get_raw_color_profile_size(handle);
        colour.icc.resize(size);
        if (size == 0 || heif_image_handle_get_raw_color_profile(handle, colour.icc.data()).code != heif_error_Ok) {
            colour.icc.clear();
        }
        return colour;
    }
    heif_color_profile_nclx* raw = nullptr;
    // libheif may hand over the record and still report an error (unknown primaries).
    const heif_error error = heif_image_handle_get_nclx_color_profile(handle, &raw);
    std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(raw);
    if (error.code != heif_error_Ok || !nclx) return colour;
    // BT.709 primaries (and unspecified ones) are sRGB's own.
    if (nclx->color_primaries != heif_color_primaries_ITU_R_BT_709_5 &&
        nclx->color_primaries != heif_color_primaries_unspecified) {
        colour.hasPrimaries = true;
        colour.red[0] = nclx->color_primary_red_x, colour.red[1] = nclx->color_primary_red_y;
        colour.green[0] = nclx->color_primary_green_x, colour.green[1] = nclx->color_primary_green_y;
        colour.blue[0] = nclx->color_primary_blue_x, colour.blue[1] = nclx->color_primary_blue_y;
        colour.white[0] = nclx->color_primary_white_x, colour.white[1] = nclx->color_primary_white_y;
        colour.transfer = int(nclx->transfer_characteristics);
    }
    return colour;
}

// The first Exif block: libheif hands it over behind a 4-byte offset to its TIFF header.
std::vector<uint8_t> ExifOf(const heif_image_handle* handle) {
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) return {};
    const size_t size = heif_image_handle_get_metadata_size(handle, id);
    if (size < 4) return {};
    std::vector<uint8_t> block(size);
    if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) return {};
    const uint64_t offset = uint64_t(block[0]) << 24 | block[1] << 16 | block[2] << 8 | block[3];
    if (offset > size - 4) return {};
    return std::vector<uint8_t>(block.begin() + 4 + std::ptrdiff_t(offset), block.end());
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
    InitialiseOnce();
    const char* const name = coding == Coding::Hevc ? "HEIF" : "AVIF";
    auto fail = [&](const char* what) { return image.Fail(std::string(name) + ": " + what); };
    std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context) return image.Fail("内存不足");
    // The tiles of a grid are decoded on every core; libheif joins its
    // threads before heif_decode_image returns.
    heif_context_set_max_decoding_threads(context.get(), int(CoreCount()));
    if (heif_context_read_from_memory_without_copy(context.get(), source.data, source.size, nullptr).code !=
        heif_error_Ok) {
        return fail("文件结构损坏");
    }
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok || !rawHandle) {
        return fail("没有主图像");
    }
    std::unique_ptr<heif_image_handle, HandleFree> handle(rawHandle);

    const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
    const int channels = alpha ? 4 : 3;
    const uint32_t width = uint32_t(heif_image_handle_get_width(handle.get()));
    const uint32_t height = uint32_t(heif_image_handle_get_height(handle.get()));
    // The size before the transformations is what the decoder allocates.
    const int ispeWidth = heif_image_handle_get_ispe_width(handle.get());
    const int ispeHeight = heif_image_handle_get_ispe_height(handle.get());
    if (!PictureAllowed(width, height, channels) || ispeWidth < 0 || ispeHeight < 0 ||
        !PictureAllowed(uint32_t(ispeWidth), uint32_t(ispeHeight), channels) ||
        uint64_t(ispeWidth) * uint64_t(ispeHeight) > kPixelLimit) {
        return fail("图像尺寸无效或过大");
    }
    // A grid is pasted into planes of the size its own item data declares;
    // one larger than the image's ispe property is refused, not allocated.
    // The limit holds for coded pictures too, which HEVC pads to whole
    // coding blocks of up to 64 pixels.
    const int side = std::max(ispeWidth, ispeHeight);
    heif_context_set_maximum_image_size_limit(context.get(), (side + 63) / 64 * 64 + 1);
    const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    const bool deep = bits > 8;
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);

    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options) return image.Fail("内存不足");
    // The same decoder on every system, whatever else the library was built
    // with. (Strict decoding would only refuse unknown colour code points in
    // the coded stream, and libheif 1.15's dav1d plugin leaks the picture
    // when it does.) A tile that fails to decode fails the whole grid.
    options->decoder_id = coding == Coding::Hevc ? "libde265" : "dav1d";
    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, chroma, options.get()).code != heif_error_Ok ||
        !rawImage) {
        return fail("图像数据损坏");
    }
    std::unique_ptr<heif_image, ImageFree> decoded(rawImage);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    const int decodedWidth = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int decodedHeight = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    if (!plane || stride <= 0 || decodedWidth <= 0 || decodedHeight <= 0) return fail("图像数据损坏");

    DecodedPicture picture;
    picture.width = uint32_t(decodedWidth);
    picture.height = uint32_t(decodedHeight);
    picture.channels = channels;
    picture.bits = deep ? heif_image_get_bits_per_pixel_range(decoded.get(), heif_channel_interleaved) : 8;
    picture.pixels = plane;
    picture.stride = size_t(stride);
    picture.premultiplied = alpha && heif_image_handle_is_premultiplied_alpha(handle.get());
    picture.colour = ColourOf(handle.get());
    const std::vector<uint8_t> exif = ExifOf(handle.get());
    picture.exif = exif.empty() ? nullptr : exif.data();
    picture.exifSize = exif.size();
    return PlacePicture(picture, formatCode, image);
}

}  // namespace imaging::heif_container

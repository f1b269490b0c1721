// The functions of libheif that the HEIF and AVIF readers and their decoders
// call: on Linux libheif is opened on the first HEIF or AVIF file (it maps
// libde265, dav1d and two encoders with it, and libde265's tables are filled
// by its static initialisers), on Windows the table holds the linked
// functions.
#pragma once

#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <string>

#include "imaging/codecs/library_functions.h"
#include "imaging/image.h"

#define IMGBATCH_LIBHEIF_FUNCTIONS(X)                                                                   \
    X(heif_init) X(heif_register_decoder_plugin) X(heif_context_alloc) X(heif_context_free)             \
    X(heif_context_read_from_memory_without_copy) X(heif_context_set_max_decoding_threads)             \
    X(heif_context_set_maximum_image_size_limit) X(heif_context_get_primary_image_handle)               \
    X(heif_context_get_primary_image_ID) X(heif_decode_image) X(heif_decoding_options_alloc)           \
    X(heif_decoding_options_free) X(heif_image_create) X(heif_image_release) X(heif_image_add_plane)   \
    X(heif_image_get_plane) X(heif_image_get_plane_readonly) X(heif_image_get_width)                   \
    X(heif_image_get_height) X(heif_image_get_bits_per_pixel_range) X(heif_image_get_nclx_color_profile) \
    X(heif_image_set_nclx_color_profile) X(heif_image_handle_release) X(heif_image_handle_get_width)    \
    X(heif_image_handle_get_height) X(heif_image_handle_get_ispe_width) X(heif_image_handle_get_ispe_height) \
    X(heif_image_handle_is_primary_image) X(heif_image_handle_has_alpha_channel)                       \
    X(heif_image_handle_is_premultiplied_alpha) X(heif_image_handle_get_luma_bits_per_pixel)           \
    X(heif_image_handle_get_color_profile_type) X(heif_image_handle_get_raw_color_profile_size)        \
    X(heif_image_handle_get_raw_color_profile) X(heif_image_handle_get_nclx_color_profile)             \
    X(heif_image_handle_get_list_of_metadata_block_IDs) X(heif_image_handle_get_metadata_size)         \
    X(heif_image_handle_get_metadata) X(heif_image_handle_get_number_of_auxiliary_images)              \
    X(heif_image_handle_get_list_of_auxiliary_image_IDs) X(heif_image_handle_get_auxiliary_image_handle) \
    X(heif_image_handle_get_auxiliary_type) X(heif_image_handle_free_auxiliary_types)                  \
    X(heif_nclx_color_profile_alloc) X(heif_nclx_color_profile_free)                                   \
    X(heif_nclx_color_profile_set_color_primaries) X(heif_nclx_color_profile_set_transfer_characteristics) \
    X(heif_nclx_color_profile_set_matrix_coefficients)                                                  \
    X(heif_context_get_number_of_top_level_images) X(heif_context_get_list_of_top_level_image_IDs)      \
    X(heif_context_get_image_handle)

namespace imaging::heif_container {

struct LibheifFunctions {
    IMGBATCH_LIBHEIF_FUNCTIONS(IMGBATCH_FUNCTION_POINTER)
};
using LibheifTable = LibraryTable<LibheifFunctions>;

// libheif opened by `soname` with every function above resolved, or not
// loaded with the error naming the library (and the function it lacks).
// Nothing else: the process's table is Libheif()'s.
LibheifTable OpenLibheif(const char* soname);

// The process's libheif, opened by the soname the build found the first
// time it is asked for (from any thread), initialised and with the readers'
// own decoders registered, exactly once.
const LibheifTable& Libheif();

// Its functions, for code that runs only after Libheif() was found loaded
// (the readers past their check, libheif's calls into the decoders).
inline const LibheifFunctions& Heif() { return Libheif().functions; }

// True when `heif` is loaded and the decoder's library has no problem
// (`decoderProblem` empty); else false, with `image`'s last-error text
// saying, after `format`, which library cannot be used and why.
bool LibrariesUsable(const LibheifTable& heif, const std::string& decoderProblem, const char* format, Image& image);

}  // namespace imaging::heif_container

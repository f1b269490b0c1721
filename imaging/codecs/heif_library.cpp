/*
 * Fills the process's table of libheif functions and tells the readers whether they can use it. On
 * its first call Libheif() opens the table, calls heif_init through it and registers the decoders,
 * in that order; LibrariesUsable turns a failure into the image's error text.
 */
#include "imaging/codecs/heif_library.h"

#include <string>

#include "imaging/codecs/heif_decoders.h"

// The Windows programs link libheif; the name only labels the table.
#ifdef _WIN32
#define IMGBATCH_SONAME_LIBHEIF "libheif"
#endif

namespace imaging::heif_container {

LibheifTable OpenLibheif(const char* soname) {
    LibheifTable table(soname);
    IMGBATCH_LIBHEIF_FUNCTIONS(IMGBATCH_RESOLVE_FUNCTION)
    return table;
}

const LibheifTable& Libheif() {
    // A failed open or heif_init is kept in the static as well, so later calls return the same
    // error instead of trying again.
    static const LibheifTable table = [] {
        LibheifTable opened = OpenLibheif(IMGBATCH_SONAME_LIBHEIF);
        if (!opened.loaded) return opened;
        const heif_error initialised = opened.functions.heif_init(nullptr);
        if (initialised.code != heif_error_Ok) {
            opened.Fail(std::string("heif_init: ") + (initialised.message ? initialised.message : "failed"));
            return opened;
        }
        RegisterDecoders(opened.functions);
        return opened;
    }();
    return table;
}

bool LibrariesUsable(const LibheifTable& heif, const std::string& decoderProblem, const char* format, Image& image) {
    if (!heif.loaded) return image.Fail(std::string(format) + ": " + heif.error);
    if (!decoderProblem.empty()) return image.Fail(std::string(format) + ": " + decoderProblem);
    return true;
}

}  // namespace imaging::heif_container

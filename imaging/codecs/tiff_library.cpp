#include "imaging/codecs/tiff_library.h"

// The Windows programs link libtiff; the name only labels the table.
#ifdef _WIN32
#define IMGBATCH_SONAME_LIBTIFF "libtiff"
#endif

namespace imaging::tiff {

LibtiffTable OpenLibtiff(const char* soname) {
    LibtiffTable table(soname);
    IMGBATCH_LIBTIFF_FUNCTIONS(IMGBATCH_RESOLVE_FUNCTION)
    return table;
}

const LibtiffTable& Libtiff() {
    static const LibtiffTable table = [] {
        LibtiffTable opened = OpenLibtiff(IMGBATCH_SONAME_LIBTIFF);
        // Messages that libtiff raises outside any open file would go to
        // stderr by default; they are dropped, for the whole program (each
        // open file has handlers of its own).
        if (opened.loaded) {
            opened.functions.TIFFSetErrorHandler(nullptr);
            opened.functions.TIFFSetWarningHandler(nullptr);
        }
        return opened;
    }();
    return table;
}

}  // namespace imaging::tiff

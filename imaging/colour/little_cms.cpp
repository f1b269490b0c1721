/*
 * Resolves the Little CMS functions into one table for the process and refuses pictures that need
 * them when the library cannot be had.
 */
#include "imaging/colour/little_cms.h"

#include "imaging/colour/image_colour.h"

#include <string>

// The Windows programs link Little CMS; the name only labels the table.
#ifdef _WIN32
#define IMGBATCH_SONAME_LIBLCMS2 "liblcms2"
#endif

namespace imaging {

LcmsTable OpenLittleCms(const char* soname) {
    LcmsTable table(soname);
    IMGBATCH_LCMS_FUNCTIONS(IMGBATCH_RESOLVE_FUNCTION)
    return table;
}

const LcmsTable& LittleCms() {
    // A failed opening is kept too: later pictures get the same error, with no second try.
    static const LcmsTable table = OpenLittleCms(IMGBATCH_SONAME_LIBLCMS2);
    return table;
}

bool ColourStepUsable(const LcmsTable& lcms, const ColourSpace& colour, const char* format, Image& image) {
    if (colour.icc.empty() && !colour.hasPrimaries) return true;
    if (lcms.loaded) return true;
    return image.Fail(std::string(format) + ": " + lcms.error);
}

bool ColourStepUsable(const ColourSpace& colour, const char* format, Image& image) {
    // Tested before LittleCms() is called, since that call would open the library for a picture
    // with nothing to convert.
    if (colour.icc.empty() && !colour.hasPrimaries) return true;
    return ColourStepUsable(LittleCms(), colour, format, image);
}

}  // namespace imaging

// The functions of Little CMS the colour step calls. On Linux the library is
// opened the first time a picture brings a profile or a colour description to
// convert (most batches bring none); on Windows the table holds the linked
// functions.
#pragma once

#include <lcms2.h>
#include <lcms2_plugin.h>

#include "imaging/codecs/library_functions.h"
#include "imaging/colour/colour_space.h"
#include "imaging/image.h"

#define IMGBATCH_LCMS_FUNCTIONS(X)                                                                        \
    X(cmsCreateContext) X(cmsDeleteContext) X(cmsGetContextUserData) X(cmsSetLogErrorHandlerTHR)          \
    X(cmsOpenProfileFromMemTHR) X(cmsCloseProfile) X(cmsGetColorSpace) X(cmsCreate_sRGBProfileTHR)         \
    X(cmsCreateGrayProfileTHR) X(cmsCreateRGBProfileTHR) X(cmsBuildParametricToneCurve) X(cmsBuildGamma)  \
    X(cmsDupToneCurve) X(cmsFreeToneCurve) X(cmsEvalToneCurveFloat) X(cmsCreateTransformTHR)              \
    X(cmsDeleteTransform) X(cmsDoTransform) X(cmsGetPipelineContextID) X(cmsPipelineCheckAndRetreiveStages) \
    X(cmsStageData) X(_cmsMAT3per) X(_cmsMAT3isIdentity)

namespace imaging {

struct LcmsFunctions {
    IMGBATCH_LCMS_FUNCTIONS(IMGBATCH_FUNCTION_POINTER)
};
using LcmsTable = LibraryTable<LcmsFunctions>;

// Little CMS opened by `soname` with every function above resolved, or not
// loaded with the error naming the library. The process's table is LittleCms().
LcmsTable OpenLittleCms(const char* soname);

// The process's Little CMS, opened by the soname the build found the first
// time it is asked for (from any thread), exactly once.
const LcmsTable& LittleCms();

// Its functions, for code that runs only once LittleCms() was found loaded
// (a transform being made, or run).
inline const LcmsFunctions& Lcms() { return LittleCms().functions; }

// Whether the colour step can convert `colour`: true when there is nothing to
// convert (no profile, no colour description) or `lcms` is loaded; else
// false, with `image`'s last-error text saying, after `format`, that the
// library cannot be had. A picture whose colours cannot be brought into sRGB
// is refused rather than written in colours it does not have.
// (The readers ask with the process's table: image_colour.h.)
bool ColourStepUsable(const LcmsTable& lcms, const ColourSpace& colour, const char* format, Image& image);

}  // namespace imaging

// The functions of libtiff the TIFF reader calls (tiff.cpp and the row
// sources of tiff_rows.cpp): on Linux libtiff is opened on the first file
// with a TIFF signature (it maps its six codec libraries with it: JBIG, LZMA,
// Zstandard, libdeflate, LERC and libwebp), on Windows the table holds the
// linked functions.
#pragma once

#include <tiffio.h>

#include "imaging/codecs/library_functions.h"

#define IMGBATCH_LIBTIFF_FUNCTIONS(X)                                                                      \
    X(TIFFSetErrorHandler) X(TIFFSetWarningHandler) X(TIFFOpenOptionsAlloc) X(TIFFOpenOptionsFree)         \
    X(TIFFOpenOptionsSetMaxSingleMemAlloc) X(TIFFOpenOptionsSetErrorHandlerExtR)                           \
    X(TIFFOpenOptionsSetWarningHandlerExtR) X(TIFFClientOpenExt) X(TIFFClose) X(TIFFGetField)              \
    X(TIFFGetFieldDefaulted) X(TIFFIsTiled) X(TIFFIsMSB2LSB) X(TIFFGetBitRevTable) X(TIFFNumberOfStrips)   \
    X(TIFFGetStrileOffset) X(TIFFGetStrileByteCount) X(TIFFComputeTile) X(TIFFScanlineSize64)              \
    X(TIFFTileSize64) X(TIFFTileRowSize64) X(TIFFReadScanline) X(TIFFReadEncodedStrip) X(TIFFReadEncodedTile) \
    X(TIFFRGBAImageOK) X(TIFFRGBAImageBegin) X(TIFFRGBAImageGet) X(TIFFRGBAImageEnd)

namespace imaging::tiff {

struct LibtiffFunctions {
    IMGBATCH_LIBTIFF_FUNCTIONS(IMGBATCH_FUNCTION_POINTER)
};
using LibtiffTable = LibraryTable<LibtiffFunctions>;

// libtiff opened by `soname` with every function above resolved, or not
// loaded with the error naming the library. The process's table is Libtiff().
LibtiffTable OpenLibtiff(const char* soname);

// The process's libtiff, opened by the soname the build found the first time
// it is asked for (from any thread), with its process-wide message handlers
// silenced, exactly once.
const LibtiffTable& Libtiff();

// Its functions, for code that runs only after Libtiff() was found loaded.
inline const LibtiffFunctions& Tiff() { return Libtiff().functions; }

}  // namespace imaging::tiff

// Feeds bytes straight to one reader (chosen when the target is built:
// IMGBATCH_FUZZ_READER names it in the table of entry points below), past the
// readers that stand before it in detection, so that no mutation is spent on
// readers that refuse the file in its first bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/codecs/avif.h"
#include "imaging/codecs/bmp.h"
#include "imaging/codecs/gif.h"
#include "imaging/codecs/heif.h"
#include "imaging/codecs/ico.h"
#include "imaging/codecs/jpeg.h"
#include "imaging/codecs/jpeg2000.h"
#include "imaging/codecs/jpeg_exif.h"
#include "imaging/codecs/jxl.h"
#include "imaging/codecs/mif.h"
#include "imaging/codecs/pcx.h"
#include "imaging/codecs/pgx.h"
#include "imaging/codecs/png.h"
#include "imaging/codecs/pnm.h"
#include "imaging/codecs/sunraster.h"
#include "imaging/codecs/tga.h"
#include "imaging/codecs/tiff.h"
#include "imaging/codecs/wbmp.h"
#include "imaging/codecs/webp.h"
#include "imaging/codecs/wmf.h"
#include "imaging/codecs/wmf_render.h"
#include "imaging/image.h"

// The entry points, one namespace each with a Read of the reader's shape.
namespace entry {

namespace avif = imaging::avif;
namespace bmp = imaging::bmp;
namespace gif = imaging::gif;
namespace heif = imaging::heif;
namespace ico = imaging::ico;
namespace jpeg = imaging::jpeg;
namespace jpeg2000 = imaging::jpeg2000;
namespace jxl = imaging::jxl;
namespace mif = imaging::mif;
namespace pcx = imaging::pcx;
namespace pgx = imaging::pgx;
namespace png = imaging::png;
namespace pnm = imaging::pnm;
namespace sunraster = imaging::sunraster;
namespace tga = imaging::tga;
namespace tiff = imaging::tiff;
namespace wbmp = imaging::wbmp;
namespace webp = imaging::webp;
namespace wmf = imaging::wmf;

// The Exif walk of a JPEG's APP1 segment (also the one the other readers use
// for their Exif blocks): the payload with or without its identifier.
namespace jpeg_exif {
bool Read(imaging::ByteSource source, imaging::Image&) {
    size_t tiffStart = 0;
    if (!imaging::jpeg::IsExifSegment(source.data, source.size, tiffStart)) tiffStart = 0;
    const imaging::jpeg::ExifFacts facts = imaging::jpeg::ParseExif(source.data + tiffStart, source.size - tiffStart);
    if (facts.orientation < 1 || facts.orientation > 8) abort();
    if (facts.hasResolution && !(facts.xDotsPerInch > 0 && facts.yDotsPerInch > 0)) abort();
    return false;
}
}  // namespace jpeg_exif

// The metafile reader's own checks and its walk to the window records,
// without the player behind them.
namespace wmf_header {
bool Read(imaging::ByteSource source, imaging::Image&) {
    imaging::wmf::RenderBox box;
    if (imaging::wmf::CheckHeaders(source, box)) return false;
    if (box.unitsPerInch == 0 || box.width == 0 || box.height == 0) abort();
    if (!imaging::DimensionsAllowed(box.width, box.height, 24)) abort();
    const imaging::wmf::LogicalWindow window = imaging::wmf::WindowOf(source, box);
    volatile double sink = window.left + window.right + window.top + window.bottom;
    (void)sink;
    return false;
}
}  // namespace wmf_header

}  // namespace entry

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    imaging::Image image;
    if (entry::IMGBATCH_FUZZ_READER::Read(imaging::ByteSource{data, size}, image)) {
        // The held bitmap and alpha layer must agree with the header.
        if (!image.IsValid() || image.Width() == 0 || image.Height() == 0) abort();
        if (image.DibSize() < image.PixelBytes()) abort();
        volatile uint8_t sink = 0;
        for (size_t i = 0; i < image.DibSize(); i += 4096) sink = sink + image.Dib()[i];
        sink = sink + image.Dib()[image.DibSize() - 1];
        sink = sink + image.TopDownRow(0)[image.RowStride() - 1];
        if (image.AlphaIsValid()) sink = sink + image.Alpha()[size_t(image.Width()) * image.Height() - 1];
    }
    return 0;
}

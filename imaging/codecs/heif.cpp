/*
 * Checks the file's brands, then hands all decoding to the shared container reader.
 */
#include "imaging/codecs/heif.h"

#include "imaging/codecs/heif_container.h"

namespace imaging::heif {

bool Read(ByteSource source, Image& image) {
    // A generic mif1 or msf1 brand also passes, unless an AVIF brand accompanies it.
    if (!heif_container::HasBrandOf(source, heif_container::Coding::Hevc)) return image.Fail("HEIF: 不是 HEIF 文件");
    return heif_container::Read(source, heif_container::Coding::Hevc, IMAGE_FORMAT_HEIF, image);
}

}  // namespace imaging::heif

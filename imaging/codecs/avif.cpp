#include "imaging/codecs/avif.h"

#include "imaging/codecs/heif_container.h"

namespace imaging::avif {

bool Read(ByteSource source, Image& image) {
    if (!heif_container::HasBrandOf(source, heif_container::Coding::Av1)) return image.Fail("AVIF: 不是 AVIF 文件");
    return heif_container::Read(source, heif_container::Coding::Av1, IMAGE_FORMAT_AVIF, image);
}

}  // namespace imaging::avif

#include "imaging/codecs/avif.h"

#include "imaging/codecs/avif_sequence.h"
#include "imaging/codecs/heif_container.h"

namespace imaging::avif {

bool Read(ByteSource source, Image& image) {
    if (!heif_container::HasBrandOf(source, heif_container::Coding::Av1)) return image.Fail("AVIF: 不是 AVIF 文件");
    // An image sequence without a still primary item: its first frame.
    if (avif_sequence::HasTracksOnly(source)) return avif_sequence::Read(source, image);
    return heif_container::Read(source, heif_container::Coding::Av1, IMAGE_FORMAT_AVIF, image);
}

}  // namespace imaging::avif

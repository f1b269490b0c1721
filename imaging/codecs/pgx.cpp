#include "imaging/codecs/pgx.h"

namespace imaging::pgx {

bool Read(ByteSource, Image& image) {
    return image.Fail("pgx: reader not built yet");
}

}  // namespace imaging::pgx

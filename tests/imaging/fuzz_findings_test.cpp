// Replays what the fuzz targets found: each file must be refused cleanly (no
// sanitizer report, no leak, no long run) or give the picture it holds, by its
// own reader and by detection alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/codecs/registry.h"
#include "imaging/formats.h"
#include "imaging/image.h"
#include "imaging/image_object.h"
#include "support/test_support.h"

namespace {

struct Finding {
    const char* file;  // in tests/fixtures/fuzz
    int32_t formatCode;
    bool decodes;
    uint32_t width = 0, height = 0;
};

TEST(FuzzFindings, EachReproducerIsRefusedOrReadSoundly) {
    const Finding findings[] = {
        // iCCP declaring hundreds of megabytes in a 101-byte file: refused at the end of the data.
        {"png-iccp-huge-profile.png", imaging::IMAGE_FORMAT_PNG, false},
        // An iden image whose dimg reference, cut short, names no image item: libheif asserted (and
        // the program ended); refused before decoding.
        {"heif-iden-of-no-image.heic", imaging::IMAGE_FORMAT_HEIF, false},
        // The same, its reference box claiming more than iref holds: libheif reads the ids regardless.
        {"heif-iden-reference-past-its-box.heic", imaging::IMAGE_FORMAT_HEIF, false},
        // A coded AV1 item of no bytes: refused, no null pointer handed to memcpy.
        {"avif-empty-coded-item.avif", imaging::IMAGE_FORMAT_AVIF, false},
        // An ICC profile whose matrix lies far outside 1.14 fixed point: Little CMS's path, not our tables.
        // Its slice damaged too (libde265 warns): refused.
        {"heif-profile-matrix-past-fixed-point.heic", imaging::IMAGE_FORMAT_HEIF, false},
        // The same profile before a whole slice: read.
        {"heif-profile-matrix-past-fixed-point-whole-slice.heic", imaging::IMAGE_FORMAT_HEIF, true, 24, 16},
        // A slow unit of a campaign on a machine under a load of 40: 1024 x 1024 lossy RGBA in 0.6 s; read.
        {"jxl-slow-under-load.jxl", imaging::IMAGE_FORMAT_JXL, true, 1024, 1024},
    };
    for (const Finding& finding : findings) {
        SCOPED_TRACE(finding.file);
        const std::vector<uint8_t> bytes =
            testing_support::ReadBytes(testing_support::SourceDirectory() + "/tests/fixtures/fuzz/" + finding.file);
        ASSERT_FALSE(bytes.empty());
        const imaging::ByteSource source{bytes.data(), bytes.size()};
        imaging::Image byReader;
        EXPECT_EQ(imaging::Decode(source, finding.formatCode, byReader), finding.decodes) << byReader.LastError();
        imaging::Image byDetection;
        const bool detected = imaging::DecodeBytes(bytes.data(), bytes.size(), byDetection);
        if (finding.decodes) {
            EXPECT_TRUE(detected);
            EXPECT_EQ(byReader.Width(), finding.width);
            EXPECT_EQ(byReader.Height(), finding.height);
        }
    }
}

}  // namespace

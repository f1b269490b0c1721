/*
 * Decodes a PNM or PAM image held in memory into a bitmap of 1, 8 or 24 bits, with a separate
 * alpha plane when the header asks for one. The header is parsed and the sizes checked before the
 * bitmap is created. Rows are then taken from the top down, raw PBM straight from the source and
 * the others through a SampleReader as 8-bit samples. Read wraps this so that a failed allocation
 * ends as an ordinary error.
 */
#include "imaging/codecs/pnm.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "imaging/codecs/pnm_samples.h"

namespace imaging::pnm {

namespace {

bool ReadImage(ByteSource source, Image& image) {
    Header header;
    std::string error;
    if (!ParseHeader(source, 0, header, error)) return image.Fail(error);
    const bool colour = header.channels >= 3;
    const int depth = header.Bitmap() ? 1 : colour ? 24 : 8;
    if (!DimensionsAllowed(header.width, header.height, depth)) return image.Fail("PNM: 图像尺寸无效或过大");
    // ParseHeader leaves dataOffset no greater than source.size, so the subtraction cannot wrap.
    // For the text kinds this is only a lower bound, and Row can still run out of data later.
    if (header.MinimumBytes() > source.size - header.dataOffset) return image.Fail("PNM: 像素数据不完整");

    const uint32_t width = header.width;
    const size_t rowSamples = size_t(width) * header.channels;
    std::vector<uint8_t> samples(rowSamples);
    if (!image.Create(width, header.height, depth)) return false;
    if (header.alpha && !image.AlphaCreate()) {
        image.FreeBitmap();
        return image.Fail("PNM: 内存不足");
    }
    if (depth == 1) {
        RgbQuad* palette = image.Palette();
        palette[0] = RgbQuad{255, 255, 255, 0};  // PBM: 1 is black
        palette[1] = RgbQuad{0, 0, 0, 0};
    } else if (depth == 8) {
        image.SetGrayPalette();
    }

    const size_t packedRowBytes = (size_t(width) + 7) / 8;
    SampleReader reader(source, header);
    uint8_t* alpha = image.Alpha();
    for (uint32_t y = 0; y < header.height; ++y) {
        uint8_t* out = image.TopDownRow(y);
        // The alpha plane is filled bottom row first: with a height of 3, row 0 goes to offset 2 *
        // width.
        uint8_t* alphaRow = alpha ? alpha + size_t(header.height - 1 - y) * width : nullptr;
        // Raw PBM rows are already the bitmap's rows.
        if (header.kind == '4') {
            // The MinimumBytes check has already covered all the packed rows, so no row needs its
            // own bounds check.
            std::memcpy(out, source.data + header.dataOffset + packedRowBytes * y, packedRowBytes);
            continue;
        }
        if (!reader.Row(samples.data(), rowSamples)) {
            image.FreeBitmap();
            return image.Fail("PNM: 像素数据无效或不完整");
        }
        const uint8_t* in = samples.data();
        if (depth == 1) {
            // The loop only ORs bits in, so the row must start at zero. Sample 10 lands in byte 1,
            // bit 5.
            std::memset(out, 0, packedRowBytes);
            for (uint32_t x = 0; x < width; ++x) out[x / 8] = uint8_t(out[x / 8] | in[x] << (7 - x % 8));
        } else if (depth == 8 && !alphaRow) {
            std::memcpy(out, in, width);
        } else if (depth == 8) {
            for (uint32_t x = 0; x < width; ++x) {
                out[x] = in[2 * x];
                alphaRow[x] = in[2 * x + 1];
            }
        } else {
            // Samples arrive as R, G, B and perhaps alpha; the bitmap takes B, G, R.
            const uint32_t step = header.channels;
            for (uint32_t x = 0; x < width; ++x, in += step, out += 3) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                if (alphaRow) alphaRow[x] = in[3];
            }
        }
    }
    image.settings.formatCode = IMAGE_FORMAT_PNM;
    return true;
}

}  // namespace

bool Read(ByteSource source, Image& image) {
    // The header's texts and the row buffers are the only allocations that
    // may throw; none of them may leave the codec.
    try {
        return ReadImage(source, image);
    } catch (const std::bad_alloc&) {
        image.FreeBitmap();
        return image.Fail("PNM: 内存不足");
    }
}

}  // namespace imaging::pnm

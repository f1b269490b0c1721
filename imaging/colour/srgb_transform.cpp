#include "imaging/colour/srgb_transform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "imaging/colour/little_cms.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>
#endif

namespace imaging {

namespace {

// Little CMS objects of one call: a context of their own (no global state
// shared between threads), released in reverse order.
struct ContextFree {
    void operator()(cmsContext context) const { Lcms().cmsDeleteContext(context); }
};
struct ProfileFree {
    void operator()(void* profile) const { Lcms().cmsCloseProfile(profile); }
};
struct TransformFree {
    void operator()(void* transform) const { Lcms().cmsDeleteTransform(transform); }
};
using ContextHandle = std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextFree>;
using ProfileHandle = std::unique_ptr<void, ProfileFree>;
using TransformHandle = std::unique_ptr<void, TransformFree>;

void IgnoreCmsError(cmsContext, cmsUInt32Number, const char*) {}

struct ToneCurveFree {
    void operator()(cmsToneCurve* curve) const { Lcms().cmsFreeToneCurve(curve); }
};

// The transfer characteristics of H.273 as Little CMS parametric curves
// (type 4: Y = (aX + b)^g for X >= d, else cX). Null for a transfer that
// this reader does not convert (PQ, HLG and the like): those pictures are
// taken as they are.
cmsToneCurve* TransferCurve(cmsContext context, int transfer) {
    switch (transfer) {
        case 2:    // unspecified: taken as sRGB
        case 13: {  // sRGB
            const cmsFloat64Number p[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
            return Lcms().cmsBuildParametricToneCurve(context, 4, p);
        }
        case 1:   // BT.709
        case 6:   // BT.601
        case 14:  // BT.2020, 10 bits
        case 15: {  // BT.2020, 12 bits
            const cmsFloat64Number p[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
            return Lcms().cmsBuildParametricToneCurve(context, 4, p);
        }
        case 4: return Lcms().cmsBuildGamma(context, 2.2);
        case 5: return Lcms().cmsBuildGamma(context, 2.8);
        case 8: return Lcms().cmsBuildGamma(context, 1.0);
        default: return nullptr;
    }
}

bool IsGrey(ColourSamples samples) {
    return samples == ColourSamples::Grey || samples == ColourSamples::GreyAlpha;
}
bool IsCmyk(ColourSamples samples) {
    return samples == ColourSamples::Cmyk || samples == ColourSamples::InvertedCmyk;
}

// The profile the samples are in; null when it cannot be opened or its
// colour space is not the samples' (an RGB profile on grey samples, say).
ProfileHandle SourceProfile(cmsContext context, const ColourSpace& colour, ColourSamples samples) {
    const cmsColorSpaceSignature wanted =
        IsGrey(samples) ? cmsSigGrayData : IsCmyk(samples) ? cmsSigCmykData : cmsSigRgbData;
    if (!colour.icc.empty()) {
        ProfileHandle profile(
            Lcms().cmsOpenProfileFromMemTHR(context, colour.icc.data(), cmsUInt32Number(colour.icc.size())));
        if (profile && Lcms().cmsGetColorSpace(profile.get()) != wanted) profile.reset();
        return profile;
    }
    if (!colour.hasPrimaries || IsCmyk(samples)) return nullptr;
    std::unique_ptr<cmsToneCurve, ToneCurveFree> curve(TransferCurve(context, colour.transfer));
    if (!curve) return nullptr;
    const cmsCIExyY white = {colour.white[0], colour.white[1], 1.0};
    if (IsGrey(samples)) return ProfileHandle(Lcms().cmsCreateGrayProfileTHR(context, &white, curve.get()));
    const cmsCIExyYTRIPLE primaries = {{colour.red[0], colour.red[1], 1.0},
                                       {colour.green[0], colour.green[1], 1.0},
                                       {colour.blue[0], colour.blue[1], 1.0}};
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    return ProfileHandle(Lcms().cmsCreateRGBProfileTHR(context, &white, &primaries, curves));
}

cmsUInt32Number InputFormat(ColourSamples samples, bool eightBit) {
    switch (samples) {
        case ColourSamples::Rgb: return eightBit ? TYPE_RGB_8 : TYPE_RGB_16;
        case ColourSamples::Rgba: return eightBit ? TYPE_RGBA_8 : TYPE_RGBA_16;
        case ColourSamples::Bgr: return eightBit ? TYPE_BGR_8 : TYPE_BGR_16;
        case ColourSamples::Grey:
        case ColourSamples::GreyAlpha: return eightBit ? TYPE_GRAY_8 : TYPE_GRAY_16;  // levels one by one
        case ColourSamples::Cmyk: return eightBit ? TYPE_CMYK_8 : TYPE_CMYK_16;
        case ColourSamples::InvertedCmyk: return eightBit ? TYPE_CMYK_8_REV : TYPE_CMYK_16_REV;
    }
    return 0;
}

size_t SamplesOf(ColourSamples samples) {
    switch (samples) {
        case ColourSamples::Rgb:
        case ColourSamples::Bgr: return 3;
        case ColourSamples::Rgba:
        case ColourSamples::Cmyk:
        case ColourSamples::InvertedCmyk: return 4;
        case ColourSamples::Grey: return 1;
        case ColourSamples::GreyAlpha: return 2;
    }
    return 3;
}

// ---- Little CMS's 8-bit matrix-and-curves path, done here.
//
// With 8-bit RGB in and out and a pipeline of curves, one or two matrices and
// curves, Little CMS 2.14 evaluates each pixel in 1.14 fixed point from
// tables it fills from the pipeline's curves: 256 entries a channel into
// the matrix, 16385 out of it. An optimisation plug-in sees that pipeline
// just before Little CMS's own optimisations do; it keeps copies of the
// curves and the matrix and declines, so Little CMS goes on exactly as
// without it. The tables below are filled by the same arithmetic.
struct MatrixShaper {
    bool found = false;
    std::unique_ptr<cmsToneCurve, ToneCurveFree> in[3], out[3];
    double matrix[3][3] = {};
    double offset[3] = {};
};

cmsBool SeeMatrixShaper(cmsPipeline** lut, cmsUInt32Number, cmsUInt32Number* inputFormat,
                        cmsUInt32Number* outputFormat, cmsUInt32Number*) {
    const LcmsFunctions& cms = Lcms();
    MatrixShaper* shaper = static_cast<MatrixShaper*>(cms.cmsGetContextUserData(cms.cmsGetPipelineContextID(*lut)));
    if (!shaper || shaper->found) return FALSE;
    if (T_CHANNELS(*inputFormat) != 3 || T_CHANNELS(*outputFormat) != 3) return FALSE;
    if (T_BYTES(*inputFormat) != 1 || T_BYTES(*outputFormat) != 1 || T_FLOAT(*outputFormat)) return FALSE;
    cmsStage *curves1 = nullptr, *matrix1 = nullptr, *matrix2 = nullptr, *curves2 = nullptr;
    cmsMAT3 product;
    const cmsFloat64Number* offset = nullptr;
    if (cms.cmsPipelineCheckAndRetreiveStages(*lut, 4, cmsSigCurveSetElemType, cmsSigMatrixElemType,
                                              cmsSigMatrixElemType, cmsSigCurveSetElemType, &curves1, &matrix1,
                                              &matrix2, &curves2)) {
        const auto* first = static_cast<const _cmsStageMatrixData*>(cms.cmsStageData(matrix1));
        const auto* second = static_cast<const _cmsStageMatrixData*>(cms.cmsStageData(matrix2));
        if (first->Offset) return FALSE;  // Little CMS takes another path
        cms._cmsMAT3per(&product, reinterpret_cast<const cmsMAT3*>(second->Double),
                        reinterpret_cast<const cmsMAT3*>(first->Double));
        offset = second->Offset;
    } else if (cms.cmsPipelineCheckAndRetreiveStages(*lut, 3, cmsSigCurveSetElemType, cmsSigMatrixElemType,
                                                     cmsSigCurveSetElemType, &curves1, &matrix1, &curves2)) {
        const auto* only = static_cast<const _cmsStageMatrixData*>(cms.cmsStageData(matrix1));
        std::memcpy(&product, only->Double, sizeof product);
        offset = only->Offset;
    } else {
        return FALSE;
    }
    // An identity matrix makes Little CMS join the curves instead.
    if (cms._cmsMAT3isIdentity(&product) && !offset) return FALSE;
    const auto* in = static_cast<const _cmsStageToneCurvesData*>(cms.cmsStageData(curves1));
    const auto* out = static_cast<const _cmsStageToneCurvesData*>(cms.cmsStageData(curves2));
    if (in->nCurves != 3 || out->nCurves != 3) return FALSE;
    for (int c = 0; c < 3; ++c) {
        shaper->in[c].reset(cms.cmsDupToneCurve(in->TheCurves[c]));
        shaper->out[c].reset(cms.cmsDupToneCurve(out->TheCurves[c]));
        if (!shaper->in[c] || !shaper->out[c]) return FALSE;
        for (int k = 0; k < 3; ++k) shaper->matrix[c][k] = product.v[c].n[k];
        shaper->offset[c] = offset ? offset[c] : 0.0;
    }
    shaper->found = true;
    return FALSE;
}

cmsPluginOptimization kSeeMatrixShaper = {
    {cmsPluginMagicNumber, 2060, cmsPluginOptimizationSig, nullptr},
    SeeMatrixShaper,
};

// The tables are Little CMS's only where float arithmetic rounds every step
// as it does there: not on the x87 unit (32-bit x86 without SSE2 maths),
// whose wider registers round where the compiler spills them.
#if defined(__i386__) && !defined(__SSE2_MATH__)
constexpr bool kExactFloats = false;
#else
constexpr bool kExactFloats = true;
#endif

// Little CMS's rounding helpers, as its 2.14 sources have them.
int32_t ToFixed14(double value) {
    return int32_t(std::floor(value * 16384.0 + 0.5));
}
int QuickFloor(double value) {
    // 2^36 * 1.5: the sum's low 32 bits hold the value in 16.16 fixed point.
    const double sum = value + 68719476736.0 * 1.5;
    uint64_t bits;
    std::memcpy(&bits, &sum, sizeof bits);
    return int32_t(uint32_t(bits)) >> 16;
}
uint16_t QuickSaturateWord(double value) {
    value += 0.5;
    if (value <= 0) return 0;
    if (value >= 65535.0) return 0xffff;
    return uint16_t(QuickFloor(value - 32767.0) + 32767);
}
uint8_t EightOfSixteen(unsigned value) {
    return uint8_t(((value * 65281u + 8388608u) >> 24) & 0xffu);
}

struct Tables {
    int32_t in[3][256];
    int32_t matrix[3][3];
    int32_t offset[3];
    uint8_t out[3][16385];
    // The out tables of red, green and blue: the first's for a channel whose
    // own is the same (sRGB's three curves are), so that the rows' lookups
    // fall on one table that stays in the cache.
    const uint8_t* outOf[3];
    // What each of a pixel's three samples (in the transform's order) adds
    // to the sums of blue, green and red, already through its curve and the
    // matrix, in Little CMS's wrapping 32-bit arithmetic; the fourth lane is
    // the rounding offset of each sum for `sumsStart`, nothing for the
    // samples. A pixel's three sums are then three loads and their addition.
    uint32_t share[3][256][4];
    uint32_t sumsStart[4];
    // The same in 16 bits, when every input level and coefficient fits
    // (RunWide): each sample position's curve, and the matrix.
    bool sixteen = false;
    bool bgrIn = false;
    alignas(64) int16_t curveAt[3][256];
    int16_t matrix16[3][3];
};

// Whether a value has a 1.14 fixed-point form in 32 bits. A crafted profile
// can give curves and matrices far outside it, where the conversion to an
// integer is undefined; such a transform keeps Little CMS's own path.
bool FitsFixed14(double value) {
    return value > -131072.0 && value < 131072.0;
}

// `bgrIn`: the samples come blue first (the shares are in the samples' order).
bool FillTables(const MatrixShaper& shaper, bool bgrIn, Tables& tables) {
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 256; ++i) {
            const cmsFloat32Number x = cmsFloat32Number(i / 255.0);
            const cmsFloat32Number y = Lcms().cmsEvalToneCurveFloat(shaper.in[c].get(), x);
            // Little CMS caps the large values and NaN at 0x7fffffff itself.
            if (!(y > -131072.0)) return false;
            tables.in[c][i] = y < 131072.0 ? ToFixed14(y) : 0x7fffffff;
        }
        for (int i = 0; i < 16385; ++i) {
            const cmsFloat32Number x = cmsFloat32Number(i / 16384.0);
            cmsFloat32Number y = Lcms().cmsEvalToneCurveFloat(shaper.out[c].get(), x);
            if (y < 0) y = 0;
            if (y > 1.0) y = 1.0;
            tables.out[c][i] = EightOfSixteen(QuickSaturateWord(y * 65535.0));
        }
        for (int k = 0; k < 3; ++k) {
            if (!FitsFixed14(shaper.matrix[c][k])) return false;
            tables.matrix[c][k] = ToFixed14(shaper.matrix[c][k]);
        }
        if (!FitsFixed14(shaper.offset[c])) return false;
        tables.offset[c] = ToFixed14(shaper.offset[c]);
    }
    for (int c = 0; c < 3; ++c) {
        tables.outOf[c] = tables.out[c];
        for (int first = 0; first < c; ++first) {
            if (std::memcmp(tables.out[first], tables.out[c], sizeof tables.out[c]) == 0) {
                tables.outOf[c] = tables.out[first];
                break;
            }
        }
    }
    for (int at = 0; at < 3; ++at) {
        const int channel = bgrIn ? 2 - at : at;
        for (int v = 0; v < 256; ++v) {
            uint32_t* share = tables.share[at][v];
            for (int lane = 0; lane < 3; ++lane) {
                share[lane] = uint32_t(tables.matrix[2 - lane][channel]) * uint32_t(tables.in[channel][v]);
            }
            share[3] = 0;
        }
    }
    for (int lane = 0; lane < 3; ++lane) tables.sumsStart[lane] = uint32_t(tables.offset[2 - lane]) + 0x2000u;
    tables.sumsStart[3] = 0;
    const auto fits16 = [](int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
    tables.sixteen = true;
    tables.bgrIn = bgrIn;
    for (int at = 0; at < 3; ++at) {
        const int channel = bgrIn ? 2 - at : at;
        for (int v = 0; v < 256; ++v) {
            tables.sixteen = tables.sixteen && fits16(tables.in[channel][v]);
            tables.curveAt[at][v] = int16_t(tables.in[channel][v]);
        }
        for (int k = 0; k < 3; ++k) {
            tables.sixteen = tables.sixteen && fits16(tables.matrix[at][k]);
            tables.matrix16[at][k] = int16_t(tables.matrix[at][k]);
        }
    }
    return true;
}

// A channel's sum, shifted out of 1.14 fixed point and held to the out
// tables' range, as Little CMS does.
inline uint32_t FromSum(uint32_t sum) {
    const int32_t value = int32_t(sum) >> 14;
    return value < 0 ? 0u : value > 16384 ? 16384u : uint32_t(value);
}

#if defined(__SSE2__)
inline uint64_t LowHalf(__m128i v) {
#if defined(__x86_64__) || defined(_M_X64)
    return uint64_t(_mm_cvtsi128_si64(v));
#else
    uint64_t half;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&half), v);
    return half;
#endif
}

// Four pixels at a time: each pixel's three sums in one register (blue,
// green, red and a spare lane), the four pixels' packed to 16 bits (the
// saturation keeps every value's side of the clamp) and held to 0..16384;
// the samples come in and the bytes go out as whole words, since the lookups
// leave the core's loads and stores the busy part. A group is read whole
// before it is written: the output may be the input. (SSE2 is x86's, whose
// words are little-endian: a word's first byte is its lowest.)
template <size_t samples>
uint32_t RunFourAtOnce(const Tables& t, const uint8_t* in, uint8_t* bgr, uint32_t pixels) {
    const uint8_t* const red = t.outOf[0];
    const uint8_t* const green = t.outOf[1];
    const uint8_t* const blue = t.outOf[2];
    const char* const first = reinterpret_cast<const char*>(t.share[0]);
    const char* const second = reinterpret_cast<const char*>(t.share[1]);
    const char* const third = reinterpret_cast<const char*>(t.share[2]);
    const __m128i start = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.sumsStart));
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(16384);
    // A pixel's samples in the low three bytes of `p`; a share is 16 bytes.
    auto sums = [&](uint32_t p) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + ((p << 4) & 0xff0)));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + ((p >> 4) & 0xff0)));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(third + ((p >> 12) & 0xff0)));
        return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(a, b), _mm_add_epi32(c, start)), 14);
    };
    uint32_t done = 0;
    for (; done + 4 <= pixels; done += 4, in += 4 * samples, bgr += 12) {
        uint32_t p[4];
        if constexpr (samples == 3) {
            uint64_t low;
            uint32_t high;
            std::memcpy(&low, in, 8);
            std::memcpy(&high, in + 8, 4);
            p[0] = uint32_t(low), p[1] = uint32_t(low >> 24), p[2] = uint32_t(low >> 48) | (high << 16);
            p[3] = high >> 8;
        } else {
            std::memcpy(p, in, 16);
        }
        const __m128i front = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(sums(p[0]), sums(p[1])), zero), top);
        const __m128i back = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(sums(p[2]), sums(p[3])), zero), top);
        // Blue, green, red and a spare lane of 16 bits for each pixel.
        const uint64_t i0 = LowHalf(front), i1 = LowHalf(_mm_unpackhi_epi64(front, front));
        const uint64_t i2 = LowHalf(back), i3 = LowHalf(_mm_unpackhi_epi64(back, back));
        auto b = [&](uint64_t i) { return uint64_t(blue[i & 0xffff]); };
        auto g = [&](uint64_t i) { return uint64_t(green[(i >> 16) & 0xffff]); };
        auto r = [&](uint64_t i) { return uint64_t(red[(i >> 32) & 0xffff]); };
        const uint64_t bytes0 = b(i0) | g(i0) << 8 | r(i0) << 16 | b(i1) << 24 | g(i1) << 32 | r(i1) << 40 |
                                b(i2) << 48 | g(i2) << 56;
        const uint32_t bytes1 = uint32_t(r(i2) | b(i3) << 8 | g(i3) << 16 | r(i3) << 24);
        std::memcpy(bgr, &bytes0, 8);
        std::memcpy(bgr + 8, &bytes1, 4);
    }
    return done;
}
#endif

#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
// Where the processor has AVX-512 (F and BW), 256 pixels of three samples
// at a time in two steps. First each sample's curve as a lookup in
// registers (the 256 levels of a curve are eight registers of 32 words),
// and the matrix as 16-bit products summed in 32 bits (exact, as Little
// CMS's 32-bit arithmetic), 32 pixels to an instruction: the index into the
// out tables of every pixel's blue, green and red. Then the out tables, a
// pixel at a time, which no register holds. About 40 % less time than
// RunFourAtOnce. Not on Windows, whose compilers do not align the stack for
// these registers.
#define IMGBATCH_WIDE_COLOUR 1

// Sample `at` of a block's pixel k is word 3k + at of its 96: taken from
// the first two registers below word 64, else from the last two.
struct WidePicks {
    alignas(64) int16_t low[3][32];
    alignas(64) int16_t high[3][32];
    __mmask32 fromHigh[3];
};
constexpr WidePicks MakeWidePicks() {
    WidePicks picks{};
    for (int at = 0; at < 3; ++at) {
        for (int k = 0; k < 32; ++k) {
            const int word = 3 * k + at;
            picks.low[at][k] = int16_t(word & 63);
            picks.high[at][k] = int16_t((word - 32) & 63);
            if (word >= 64) picks.fromHigh[at] |= __mmask32(1) << k;
        }
    }
    return picks;
}
constexpr WidePicks kWidePicks = MakeWidePicks();

bool HasWideRegisters() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return has;
}

// A curve over 32 levels (each 0..255 in a word): four lookups of 64
// entries, chosen by the levels' bits 6 and 7.
__attribute__((target("avx512f,avx512bw"))) inline __m512i CurveOf(const int16_t* table, __m512i levels) {
    const __m512i q0 = _mm512_permutex2var_epi16(_mm512_loadu_si512(table), levels, _mm512_loadu_si512(table + 32));
    const __m512i q1 = _mm512_permutex2var_epi16(_mm512_loadu_si512(table + 64), levels, _mm512_loadu_si512(table + 96));
    const __m512i q2 = _mm512_permutex2var_epi16(_mm512_loadu_si512(table + 128), levels, _mm512_loadu_si512(table + 160));
    const __m512i q3 = _mm512_permutex2var_epi16(_mm512_loadu_si512(table + 192), levels, _mm512_loadu_si512(table + 224));
    const __mmask32 upper64 = _mm512_test_epi16_mask(levels, _mm512_set1_epi16(0x40));
    const __mmask32 upper128 = _mm512_test_epi16_mask(levels, _mm512_set1_epi16(0x80));
    return _mm512_mask_blend_epi16(upper128, _mm512_mask_blend_epi16(upper64, q0, q1),
                                   _mm512_mask_blend_epi16(upper64, q2, q3));
}

// Sums out of 1.14 fixed point (the zeroing form: GCC 12 warns of the
// plain one's undefined pass-through).
__attribute__((target("avx512f,avx512bw"))) inline __m512i ShiftOut(__m512i sums) {
    return _mm512_maskz_srai_epi32(__mmask16(0xffff), sums, 14);
}

__attribute__((target("avx512f,avx512bw"))) void WideIndices(const Tables& t, const uint8_t* in, uint32_t blocks,
                                                               uint16_t* index /* [3][blocks * 32] */) {
    const __m512i pickLow[3] = {_mm512_load_si512(kWidePicks.low[0]), _mm512_load_si512(kWidePicks.low[1]),
                                _mm512_load_si512(kWidePicks.low[2])};
    const __m512i pickHigh[3] = {_mm512_load_si512(kWidePicks.high[0]), _mm512_load_si512(kWidePicks.high[1]),
                                 _mm512_load_si512(kWidePicks.high[2])};
    const int redAt = t.bgrIn ? 2 : 0;
    // Output channel c (red, green, blue): coefficients of the first two
    // channels as pairs, of the third alone, and the rounding offset.
    __m512i pair[3], third[3], offset[3];
    for (int c = 0; c < 3; ++c) {
        pair[c] = _mm512_set1_epi32(
            int32_t((uint32_t(uint16_t(t.matrix16[c][1])) << 16) | uint16_t(t.matrix16[c][0])));
        third[c] = _mm512_set1_epi32(int32_t(uint16_t(t.matrix16[c][2])));
        offset[c] = _mm512_set1_epi32(int32_t(uint32_t(t.offset[c]) + 0x2000u));
    }
    const __m512i zero = _mm512_setzero_si512(), top = _mm512_set1_epi16(16384);
    const uint32_t stride = blocks * 32;
    for (uint32_t block = 0; block < blocks; ++block, in += 96) {
        const __m512i w0 = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)));
        const __m512i w1 = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32)));
        const __m512i w2 = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 64)));
        __m512i linear[3];  // by channel: red, green, blue
        for (int at = 0; at < 3; ++at) {
            const __m512i levels = _mm512_mask_blend_epi16(kWidePicks.fromHigh[at], _mm512_permutex2var_epi16(w0, pickLow[at], w1),
                                                           _mm512_permutex2var_epi16(w1, pickHigh[at], w2));
            linear[at == 1 ? 1 : at == redAt ? 0 : 2] = CurveOf(t.curveAt[at], levels);
        }
        const __m512i redGreenLow = _mm512_unpacklo_epi16(linear[0], linear[1]);
        const __m512i redGreenHigh = _mm512_unpackhi_epi16(linear[0], linear[1]);
        const __m512i blueLow = _mm512_unpacklo_epi16(linear[2], zero);
        const __m512i blueHigh = _mm512_unpackhi_epi16(linear[2], zero);
        for (int c = 0; c < 3; ++c) {
            const __m512i lowSums = ShiftOut(
                _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(redGreenLow, pair[c]), _mm512_madd_epi16(blueLow, third[c])),
                                 offset[c]));
            const __m512i highSums = ShiftOut(
                _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(redGreenHigh, pair[c]), _mm512_madd_epi16(blueHigh, third[c])),
                                 offset[c]));
            // The unpacking and the packing pair the same halves of each
            // 128-bit lane: the pixels come back in their order.
            const __m512i indices = _mm512_min_epi16(_mm512_max_epi16(_mm512_packs_epi32(lowSums, highSums), zero), top);
            _mm512_storeu_si512(index + size_t(c) * stride + size_t(block) * 32, indices);
        }
    }
}

uint32_t RunWide(const Tables& t, const uint8_t* in, uint8_t* bgr, uint32_t pixels) {
    constexpr uint32_t kChunk = 256;
    alignas(64) uint16_t index[3][kChunk];
    const uint8_t* const red = t.outOf[0];
    const uint8_t* const green = t.outOf[1];
    const uint8_t* const blue = t.outOf[2];
    uint32_t done = 0;
    while (pixels - done >= 32) {
        const uint32_t blocks = std::min<uint32_t>(kChunk, pixels - done) / 32;
        // The chunk is read whole before it is written: the output may be the input.
        WideIndices(t, in, blocks, index[0]);
        const uint16_t* r = index[0];
        const uint16_t* g = r + blocks * 32;
        const uint16_t* b = g + blocks * 32;
        for (uint32_t k = 0; k < blocks * 32; k += 4, bgr += 12) {
            const uint64_t bytes0 = uint64_t(blue[b[k]]) | uint64_t(green[g[k]]) << 8 | uint64_t(red[r[k]]) << 16 |
                                    uint64_t(blue[b[k + 1]]) << 24 | uint64_t(green[g[k + 1]]) << 32 |
                                    uint64_t(red[r[k + 1]]) << 40 | uint64_t(blue[b[k + 2]]) << 48 |
                                    uint64_t(green[g[k + 2]]) << 56;
            const uint32_t bytes1 = uint32_t(red[r[k + 2]]) | uint32_t(blue[b[k + 3]]) << 8 |
                                    uint32_t(green[g[k + 3]]) << 16 | uint32_t(red[r[k + 3]]) << 24;
            std::memcpy(bgr, &bytes0, 8);
            std::memcpy(bgr + 8, &bytes1, 4);
        }
        in += size_t(blocks) * 96;
        done += blocks * 32;
    }
    return done;
}
#endif

template <size_t samples>
void RunTablesOf(const Tables& t, const uint8_t* in, uint8_t* bgr, uint32_t pixels) {
#if defined(IMGBATCH_WIDE_COLOUR)
    if (samples == 3 && t.sixteen && HasWideRegisters()) {
        const uint32_t done = RunWide(t, in, bgr, pixels);
        in += size_t(done) * samples, bgr += size_t(done) * 3, pixels -= done;
    }
#endif
#if defined(__SSE2__)
    const uint32_t done = RunFourAtOnce<samples>(t, in, bgr, pixels);
    in += size_t(done) * samples, bgr += size_t(done) * 3, pixels -= done;
#endif
    for (uint32_t x = 0; x < pixels; ++x, in += samples, bgr += 3) {
        const uint32_t* a = t.share[0][in[0]];
        const uint32_t* b = t.share[1][in[1]];
        const uint32_t* c = t.share[2][in[2]];
        uint8_t out[3];
        for (int lane = 0; lane < 3; ++lane) {
            const uint32_t sum = a[lane] + b[lane] + c[lane] + t.sumsStart[lane];
            out[lane] = t.outOf[2 - lane][FromSum(sum)];
        }
        bgr[0] = out[0], bgr[1] = out[1], bgr[2] = out[2];
    }
}

void RunTables(const Tables& t, const uint8_t* in, size_t samples, uint8_t* bgr, uint32_t pixels) {
    if (samples == 4) {
        RunTablesOf<4>(t, in, bgr, pixels);
    } else {
        RunTablesOf<3>(t, in, bgr, pixels);
    }
}

}  // namespace

// In the order of their making: the transform and the copied curves go
// before the context they were made in.
struct SrgbTransform::State {
    ContextHandle context;
    MatrixShaper shaper;  // the context's user data
    TransformHandle transform;
    std::unique_ptr<Tables> tables;
    std::vector<uint8_t> greyLevels;  // grey: the sRGB level of every level in
};

namespace {

// 16 bits to 8, as 16-bit PNG samples are brought down.
inline uint8_t Narrow(unsigned value) {
    return static_cast<uint8_t>((value * 255 + 32895) >> 16);
}

}  // namespace

SrgbTransform::SrgbTransform(const ColourSpace& colour, ColourSamples samples, bool eightBit)
    : kind_(samples), samples_(SamplesOf(samples)), grey_(IsGrey(samples)), eightBit_(eightBit) {
    if (colour.icc.empty() && !colour.hasPrimaries) return;
    // Without Little CMS no transform (the readers refuse such a picture
    // before they get here: ColourStepUsable).
    if (!LittleCms().loaded) return;
    state_.reset(new (std::nothrow) State);
    if (!state_) return;
    const bool matrixShaper = eightBit && !grey_ && !IsCmyk(samples);
    state_->context.reset(Lcms().cmsCreateContext(matrixShaper ? &kSeeMatrixShaper : nullptr, &state_->shaper));
    if (!state_->context) {
        state_.reset();
        return;
    }
    cmsContext context = state_->context.get();
    Lcms().cmsSetLogErrorHandlerTHR(context, IgnoreCmsError);
    ProfileHandle source = SourceProfile(context, colour, samples);
    ProfileHandle srgb(Lcms().cmsCreate_sRGBProfileTHR(context));
    if (!source || !srgb) {
        state_.reset();
        return;
    }
    // Rows go through the transform on several threads at once: no
    // one-pixel cache, which each call would write.
    const cmsUInt32Number flags = cmsFLAGS_NOCACHE | (eightBit ? 0 : cmsFLAGS_NOOPTIMIZE);
    state_->transform.reset(Lcms().cmsCreateTransformTHR(context, source.get(), InputFormat(samples, eightBit),
                                                         srgb.get(), grey_ ? TYPE_RGB_8 : TYPE_BGR_8,
                                                         INTENT_RELATIVE_COLORIMETRIC, flags));
    if (!state_->transform) {
        state_.reset();
        return;
    }
    if (grey_) {
        if (!MakeGreyLevels()) state_.reset();
        return;
    }
    if (!IsCmyk(samples) && IsIdentity()) {
        state_.reset();
        return;
    }
    if (!matrixShaper || !state_->shaper.found || !kExactFloats) return;
    state_->tables.reset(new (std::nothrow) Tables);
    if (!state_->tables) return;
    const bool bgr = samples == ColourSamples::Bgr;
    if (!FillTables(state_->shaper, bgr, *state_->tables)) {
        state_->tables.reset();
        return;
    }
    // The tables must give Little CMS's bytes: checked on every value of
    // each channel against the others' extremes and a grid of colours.
    constexpr size_t kProbes = 256 * 4 + 16 * 16 * 16;
    std::unique_ptr<uint8_t[]> probe(new (std::nothrow) uint8_t[kProbes * 4]);
    std::unique_ptr<uint8_t[]> theirs(new (std::nothrow) uint8_t[kProbes * 3]);
    std::unique_ptr<uint8_t[]> ours(new (std::nothrow) uint8_t[kProbes * 3]);
    if (!probe || !theirs || !ours) {
        state_->tables.reset();
        return;
    }
    size_t n = 0;
    auto add = [&](int r, int g, int b) {
        uint8_t* p = probe.get() + samples_ * n++;
        p[bgr ? 2 : 0] = uint8_t(r), p[1] = uint8_t(g), p[bgr ? 0 : 2] = uint8_t(b);
        if (samples_ == 4) p[3] = 255;
    };
    for (int v = 0; v < 256; ++v) add(v, v, v), add(v, 0, 255), add(255, v, 0), add(0, 255, v);
    for (int r = 0; r < 16; ++r)
        for (int g = 0; g < 16; ++g)
            for (int b = 0; b < 16; ++b) add(r * 17, g * 17, b * 17);
    RunLittleCms(probe.get(), theirs.get(), uint32_t(n));
    RunTables(*state_->tables, probe.get(), samples_, ours.get(), uint32_t(n));
    if (std::memcmp(theirs.get(), ours.get(), n * 3) != 0) state_->tables.reset();
}

SrgbTransform::~SrgbTransform() = default;

SrgbTransform::operator bool() const {
    return state_ && (state_->transform || !state_->greyLevels.empty());
}

bool SrgbTransform::HasOwnTables() const {
    return state_ && state_->tables;
}

void SrgbTransform::Run(const void* in, uint8_t* out, uint32_t pixels) const {
    if (grey_) {
        const uint8_t* levels = state_->greyLevels.data();
        if (eightBit_) {
            const uint8_t* p = static_cast<const uint8_t*>(in);
            for (uint32_t x = 0; x < pixels; ++x) out[x] = levels[p[samples_ * x]];
        } else {
            const uint16_t* p = static_cast<const uint16_t*>(in);
            for (uint32_t x = 0; x < pixels; ++x) out[x] = levels[p[samples_ * x]];
        }
    } else if (state_->tables) {
        RunTables(*state_->tables, static_cast<const uint8_t*>(in), samples_, out, pixels);
    } else {
        RunLittleCms(in, out, pixels);
    }
}

void SrgbTransform::RunLittleCms(const void* in, uint8_t* out, uint32_t pixels) const {
    if (grey_) {
        Run(in, out, pixels);
        return;
    }
    Lcms().cmsDoTransform(state_->transform.get(), in, out, pixels);
}

// Every level of the grey samples through Little CMS into sRGB, whose
// neutral colours are their green; the transform itself is not kept.
bool SrgbTransform::MakeGreyLevels() {
    const size_t levels = eightBit_ ? 256 : 65536;
    std::vector<uint8_t> in(levels * (eightBit_ ? 1 : 2));
    std::vector<uint8_t> rgb(levels * 3);
    for (size_t v = 0; v < levels; ++v) {
        if (eightBit_) {
            in[v] = uint8_t(v);
        } else {
            const uint16_t wide = uint16_t(v);
            std::memcpy(in.data() + 2 * v, &wide, 2);
        }
    }
    Lcms().cmsDoTransform(state_->transform.get(), in.data(), rgb.data(), cmsUInt32Number(levels));
    state_->transform.reset();
    state_->greyLevels.resize(levels);
    bool identity = true;
    for (size_t v = 0; v < levels; ++v) {
        const uint8_t level = rgb[3 * v + 1];
        state_->greyLevels[v] = level;
        const int stands = eightBit_ ? int(v) : int(Narrow(unsigned(v)));
        if (std::abs(int(level) - stands) > 1) identity = false;
    }
    if (identity) state_->greyLevels.clear();
    return !identity;
}

bool SrgbTransform::IsIdentity() const {
    constexpr int kSteps = 16;
    constexpr size_t kProbes = kSteps * kSteps * kSteps;
    uint16_t wide[kProbes * 4];
    uint8_t narrow[kProbes * 4];
    uint8_t rgbOf[kProbes * 3];
    uint8_t out[kProbes * 3];
    const bool bgr = kind_ == ColourSamples::Bgr;
    size_t n = 0;
    for (int r = 0; r < kSteps; ++r) {
        for (int g = 0; g < kSteps; ++g) {
            for (int b = 0; b < kSteps; ++b, ++n) {
                const uint8_t rgba[4] = {uint8_t(r * 17), uint8_t(g * 17), uint8_t(b * 17), 255};
                const uint8_t inOrder[4] = {rgba[bgr ? 2 : 0], rgba[1], rgba[bgr ? 0 : 2], 255};
                for (size_t c = 0; c < samples_; ++c) {
                    narrow[samples_ * n + c] = inOrder[c];
                    wide[samples_ * n + c] = uint16_t(inOrder[c] * 257);
                }
                std::memcpy(rgbOf + 3 * n, rgba, 3);
            }
        }
    }
    Run(eightBit_ ? static_cast<const void*>(narrow) : wide, out, uint32_t(n));
    for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) {
            if (std::abs(int(out[3 * i + c]) - int(rgbOf[3 * i + 2 - c])) > 1) return false;
        }
    }
    return true;
}

}  // namespace imaging

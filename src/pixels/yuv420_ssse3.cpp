// RGB24 to planar 4:2:0 with SSSE3, for processors without AVX2: sixteen pixels at a time, as four
// vectors of four.
#include "pixels/yuv420_kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define TARGET_SSSE3 __attribute__((target("ssse3")))

namespace pelora::kernels {

namespace {

TARGET_SSSE3 inline __m128i load(const void* from) {
    return _mm_loadu_si128(static_cast<const __m128i*>(from));
}

TARGET_SSSE3 inline void store(void* to, __m128i value) {
    _mm_storeu_si128(static_cast<__m128i*>(to), value);
}

struct WeightVectors {
    __m128i redGreen;
    __m128i blue;
    __m128i offset;
};

TARGET_SSSE3 inline WeightVectors vectorsOf(const YuvWeights& weights) {
    return {_mm_unpacklo_epi16(_mm_set1_epi16(weights.red), _mm_set1_epi16(weights.green)),
            _mm_unpacklo_epi16(_mm_set1_epi16(weights.blue), _mm_setzero_si128()),
            _mm_set1_epi32(weights.offset)};
}

template <int kShift>
TARGET_SSSE3 inline __m128i weigh(__m128i redGreen, __m128i blue, const WeightVectors& weights) {
    const __m128i sum =
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(redGreen, weights.redGreen), weights.offset),
                      _mm_madd_epi16(blue, weights.blue));
    return _mm_srai_epi32(sum, kShift);
}

// Luma with 6 bits of fraction of four pixels in the low 12 bytes.
TARGET_SSSE3 inline __m128i lumaOf(__m128i pixels, const WeightVectors& y) {
    const __m128i redGreen = _mm_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
    const __m128i blue = _mm_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    return weigh<kLumaShift>(_mm_shuffle_epi8(pixels, redGreen), _mm_shuffle_epi8(pixels, blue), y);
}

// The sums of two neighbours each: red, green, red, green, blue, 0, blue, 0.
TARGET_SSSE3 inline __m128i pairSums(__m128i pixels) {
    const __m128i pairs = _mm_setr_epi8(0, 3, 1, 4, 6, 9, 7, 10, 2, 5, -1, -1, 8, 11, -1, -1);
    return _mm_maddubs_epi16(_mm_shuffle_epi8(pixels, pairs), _mm_set1_epi8(1));
}

// Eight chroma samples of sixteen pixels.
TARGET_SSSE3 inline __m128i chromaOf(const __m128i redGreen[2],
                                     const __m128i blue[2],
                                     const WeightVectors& weights) {
    return _mm_packs_epi32(weigh<kChromaShift>(redGreen[0], blue[0], weights),
                           weigh<kChromaShift>(redGreen[1], blue[1], weights));
}

}  // namespace

TARGET_SSSE3 size_t
splitRowSsse3(const uint8_t* rgb, size_t pixels, uint8_t* luma, uint16_t* cb, uint16_t* cr) {
    const WeightVectors y = vectorsOf(kLumaWeights);
    const WeightVectors u = vectorsOf(kCbWeights);
    const WeightVectors v = vectorsOf(kCrWeights);
    const __m128i half = _mm_set1_epi16(32);
    size_t x = 0;
    for (; x + 16 <= pixels; x += 16, rgb += 48) {
        // The last load starts 4 bytes early, so that it ends with the sixteenth pixel.
        const __m128i a = load(rgb);
        const __m128i b = load(rgb + 12);
        const __m128i c = load(rgb + 24);
        const __m128i d = _mm_srli_si128(load(rgb + 32), 4);
        const __m128i low = _mm_packs_epi32(lumaOf(a, y), lumaOf(b, y));
        const __m128i high = _mm_packs_epi32(lumaOf(c, y), lumaOf(d, y));
        store(luma + x, _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(low, half), 6),
                                         _mm_srli_epi16(_mm_add_epi16(high, half), 6)));

        const __m128i sums[4] = {pairSums(a), pairSums(b), pairSums(c), pairSums(d)};
        const __m128i redGreen[2] = {_mm_unpacklo_epi64(sums[0], sums[1]),
                                     _mm_unpacklo_epi64(sums[2], sums[3])};
        const __m128i blue[2] = {_mm_unpackhi_epi64(sums[0], sums[1]),
                                 _mm_unpackhi_epi64(sums[2], sums[3])};
        store(cb + x / 2, chromaOf(redGreen, blue, u));
        store(cr + x / 2, chromaOf(redGreen, blue, v));
    }
    return x;
}

// As blendRowsAvx2.
TARGET_SSSE3 size_t blendRowsSsse3(const uint16_t* const rows[4], size_t samples, uint8_t* chroma) {
    const __m128i half = _mm_set1_epi16(128);
    size_t x = 0;
    for (; x + 8 <= samples; x += 8) {
        const __m128i outer = _mm_add_epi16(load(rows[0] + x), load(rows[3] + x));
        const __m128i inner = _mm_add_epi16(load(rows[1] + x), load(rows[2] + x));
        const __m128i halfSum = _mm_srli_epi16(_mm_add_epi16(outer, inner), 1);
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(halfSum, inner), half);
        const __m128i result = _mm_srli_epi16(sum, 8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(chroma + x), _mm_packus_epi16(result, result));
    }
    return x;
}

}  // namespace pelora::kernels

#endif

// RGB24 to planar 4:2:0 with AVX2, sixteen pixels at a time.
#include "pixels/yuv420_kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define TARGET_AVX2 __attribute__((target("avx2")))

namespace pelora::kernels {

namespace {

TARGET_AVX2 inline __m128i load(const void* from) {
    return _mm_loadu_si128(static_cast<const __m128i*>(from));
}

TARGET_AVX2 inline __m256i join(__m128i low, __m128i high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Two 16-bit weights, for pairs of 16-bit values.
TARGET_AVX2 inline __m256i pairOf(int16_t low, int16_t high) {
    return _mm256_set1_epi32(static_cast<int>(
        static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16 | static_cast<uint16_t>(low)));
}

struct WeightVectors {
    __m256i redGreen;
    __m256i blue;
    __m256i offset;
};

TARGET_AVX2 inline WeightVectors vectorsOf(const YuvWeights& weights) {
    return {pairOf(weights.red, weights.green), pairOf(weights.blue, 0),
            _mm256_set1_epi32(weights.offset)};
}

TARGET_AVX2 inline __m256i weigh(__m256i redGreen, __m256i blue, const WeightVectors& weights) {
    return _mm256_add_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(redGreen, weights.redGreen), weights.offset),
        _mm256_madd_epi16(blue, weights.blue));
}

// How the 12 bytes of four pixels are spread in each half of a vector. They start at the half's
// byte 0, or at byte 4 where the load was moved back to stay within the row.
struct Spread {
    __m256i redGreen;  // r 0 g 0, each pixel
    __m256i blue;      // b 0 0 0, each pixel
    __m256i pairs;     // r r g g, r r g g, b b 0 0, b b 0 0
};

TARGET_AVX2 inline __m128i startAt4(__m128i shuffle) {
    const __m128i moved = _mm_add_epi8(shuffle, _mm_set1_epi8(4));
    return _mm_or_si128(moved, _mm_cmpeq_epi8(shuffle, _mm_set1_epi8(-1)));
}

TARGET_AVX2 inline Spread makeSpread(bool secondHalfStartsAt4) {
    const __m128i redGreen = _mm_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
    const __m128i blue = _mm_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    const __m128i pairs = _mm_setr_epi8(0, 3, 1, 4, 6, 9, 7, 10, 2, 5, -1, -1, 8, 11, -1, -1);
    if (!secondHalfStartsAt4) {
        return {join(redGreen, redGreen), join(blue, blue), join(pairs, pairs)};
    }
    return {join(redGreen, startAt4(redGreen)), join(blue, startAt4(blue)),
            join(pairs, startAt4(pairs))};
}

// Luma with 6 bits of fraction, eight pixels as 32-bit values.
TARGET_AVX2 inline __m256i lumaOf(__m256i pixels, const Spread& spread, const WeightVectors& y) {
    return _mm256_srai_epi32(weigh(_mm256_shuffle_epi8(pixels, spread.redGreen),
                                   _mm256_shuffle_epi8(pixels, spread.blue), y),
                             kLumaShift);
}

}  // namespace

TARGET_AVX2 size_t
splitRowAvx2(const uint8_t* rgb, size_t pixels, uint8_t* luma, uint16_t* cb, uint16_t* cr) {
    const WeightVectors y = vectorsOf(kLumaWeights);
    const WeightVectors u = vectorsOf(kCbWeights);
    const WeightVectors v = vectorsOf(kCrWeights);
    const Spread spreadA = makeSpread(false);
    const Spread spreadB = makeSpread(true);
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i half = _mm256_set1_epi16(32);
    size_t x = 0;
    for (; x + 16 <= pixels; x += 16, rgb += 48) {
        // Pixels 0-3 and 8-11 in one vector, 4-7 and 12-15 in the other: packing restores the
        // order.
        const __m256i a = join(load(rgb), load(rgb + 24));
        const __m256i b = join(load(rgb + 12), load(rgb + 32));
        __m256i exact = _mm256_packs_epi32(lumaOf(a, spreadA, y), lumaOf(b, spreadB, y));
        exact = _mm256_srli_epi16(_mm256_add_epi16(exact, half), 6);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(luma + x),
            _mm_packus_epi16(_mm256_castsi256_si128(exact), _mm256_extracti128_si256(exact, 1)));

        const __m256i sumsA = _mm256_maddubs_epi16(_mm256_shuffle_epi8(a, spreadA.pairs), ones);
        const __m256i sumsB = _mm256_maddubs_epi16(_mm256_shuffle_epi8(b, spreadB.pairs), ones);
        const __m256i redGreen = _mm256_unpacklo_epi64(sumsA, sumsB);
        const __m256i blue = _mm256_unpackhi_epi64(sumsA, sumsB);
        const __m256i chroma =
            _mm256_packs_epi32(_mm256_srai_epi32(weigh(redGreen, blue, u), kChromaShift),
                               _mm256_srai_epi32(weigh(redGreen, blue, v), kChromaShift));
        const __m256i sorted = _mm256_permute4x64_epi64(chroma, 0b11011000);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x / 2), _mm256_castsi256_si128(sorted));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x / 2),
                         _mm256_extracti128_si256(sorted, 1));
    }
    return x;
}

// (outer + 3 * inner + 256) >> 9 within unsigned 16 bits: the halved sum is at most 61568, since a
// value is at most 240 << 6.
TARGET_AVX2 size_t blendRowsAvx2(const uint16_t* const rows[4], size_t samples, uint8_t* chroma) {
    const __m256i half = _mm256_set1_epi16(128);
    size_t x = 0;
    for (; x + 16 <= samples; x += 16) {
        __m256i row[4];
        for (size_t i = 0; i < 4; ++i) {
            row[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[i] + x));
        }
        const __m256i outer = _mm256_add_epi16(row[0], row[3]);
        const __m256i inner = _mm256_add_epi16(row[1], row[2]);
        const __m256i halfSum = _mm256_srli_epi16(_mm256_add_epi16(outer, inner), 1);
        const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(halfSum, inner), half);
        const __m256i result = _mm256_srli_epi16(sum, 8);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(chroma + x),
            _mm_packus_epi16(_mm256_castsi256_si128(result), _mm256_extracti128_si256(result, 1)));
    }
    return x;
}

}  // namespace pelora::kernels

#endif

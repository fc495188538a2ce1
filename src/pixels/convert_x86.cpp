// Packed pixels to RGB24 with SSSE3 and AVX2: each vector of pixels is shuffled to its packed
// components, and four such vectors are joined to three full stores.
#include "pixels/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define TARGET_SSSE3 __attribute__((target("ssse3")))
#define TARGET_AVX2 __attribute__((target("avx2")))

namespace pelora::kernels {

namespace {

constexpr int kZeroLane = 0x80;  // what makes a byte shuffle write 0

// The shuffle that packs the components of four pixels into the low 12 bytes.
std::array<int8_t, 16> packFour(int pixelBytes, int red, int green, int blue) {
    std::array<int8_t, 16> shuffle;
    shuffle.fill(static_cast<int8_t>(kZeroLane));
    for (int pixel = 0; pixel < 4; ++pixel) {
        const size_t at = size_t{3} * static_cast<size_t>(pixel);
        shuffle[at] = static_cast<int8_t>(pixel * pixelBytes + red);
        shuffle[at + 1] = static_cast<int8_t>(pixel * pixelBytes + green);
        shuffle[at + 2] = static_cast<int8_t>(pixel * pixelBytes + blue);
    }
    return shuffle;
}

TARGET_SSSE3 inline __m128i load(const void* from) {
    return _mm_loadu_si128(static_cast<const __m128i*>(from));
}

// Stores four vectors whose low 12 bytes count as 48 bytes.
TARGET_SSSE3 inline void storePacked(__m128i a, __m128i b, __m128i c, __m128i d, uint8_t* rgb) {
    auto* out = reinterpret_cast<__m128i*>(rgb);
    _mm_storeu_si128(out, _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_storeu_si128(out + 1, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    _mm_storeu_si128(out + 2, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
}

TARGET_SSSE3 size_t convertBytesSsse3(const uint8_t* source,
                                      size_t pixels,
                                      const ByteOrder& order,
                                      uint8_t* rgb) {
    const auto packing = packFour(order.pixelBytes, order.red, order.green, order.blue);
    const __m128i pack = load(packing.data());
    const auto step = size_t{4} * static_cast<size_t>(order.pixelBytes);
    // The last of the four loads of 3-byte pixels reads 4 bytes, so two pixels, beyond the block.
    const size_t needed = order.pixelBytes == 3 ? 18 : 16;
    size_t done = 0;
    for (; done + needed <= pixels; done += 16) {
        storePacked(_mm_shuffle_epi8(load(source), pack),
                    _mm_shuffle_epi8(load(source + step), pack),
                    _mm_shuffle_epi8(load(source + 2 * step), pack),
                    _mm_shuffle_epi8(load(source + 3 * step), pack), rgb);
        source += 4 * step;
        rgb += 48;
    }
    return done;
}

TARGET_AVX2 inline __m256i packEight(const uint8_t* source, __m256i pack, __m256i order) {
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
    return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pixels, pack), order);
}

// Pixels of 4 bytes. After the shuffle each half holds three 32-bit groups; `order` moves the six
// of a vector to where the joined stores want them.
TARGET_AVX2 size_t convertBytesAvx2(const uint8_t* source,
                                    size_t pixels,
                                    const ByteOrder& order,
                                    uint8_t* rgb) {
    const auto packing = packFour(4, order.red, order.green, order.blue);
    const __m256i pack =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&packing)));
    const __m256i orderA = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 3);
    const __m256i orderB = _mm256_setr_epi32(2, 4, 5, 6, 3, 3, 0, 1);
    const __m256i orderC = _mm256_setr_epi32(5, 6, 3, 3, 0, 1, 2, 4);
    const __m256i orderD = _mm256_setr_epi32(3, 3, 0, 1, 2, 4, 5, 6);
    size_t done = 0;
    for (; done + 32 <= pixels; done += 32) {
        const __m256i a = packEight(source, pack, orderA);
        const __m256i b = packEight(source + 32, pack, orderB);
        const __m256i c = packEight(source + 64, pack, orderC);
        const __m256i d = packEight(source + 96, pack, orderD);
        auto* out = reinterpret_cast<__m256i*>(rgb);
        _mm256_storeu_si256(out, _mm256_blend_epi32(a, b, 0b11000000));
        _mm256_storeu_si256(out + 1, _mm256_blend_epi32(b, c, 0b11110000));
        _mm256_storeu_si256(out + 2, _mm256_blend_epi32(c, d, 0b11111100));
        source += 128;
        rgb += 96;
    }
    return done;
}

struct ComponentVectors {
    __m128i shift[3];
    __m128i mask[3];
    __m128i pack;
};

TARGET_SSSE3 inline __m128i pickComponents(__m128i pixels, const ComponentVectors& vectors) {
    const __m128i red = _mm_and_si128(_mm_srl_epi32(pixels, vectors.shift[0]), vectors.mask[0]);
    const __m128i green = _mm_and_si128(_mm_srl_epi32(pixels, vectors.shift[1]), vectors.mask[1]);
    const __m128i blue = _mm_and_si128(_mm_srl_epi32(pixels, vectors.shift[2]), vectors.mask[2]);
    const __m128i joined =
        _mm_or_si128(red, _mm_or_si128(_mm_slli_epi32(green, 8), _mm_slli_epi32(blue, 16)));
    return _mm_shuffle_epi8(joined, vectors.pack);
}

// Four pixels, each widened to 32 bits.
template <int kPixelBytes>
TARGET_SSSE3 inline __m128i loadFour(const uint8_t* source) {
    if constexpr (kPixelBytes == 2) {
        return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(source)),
                                  _mm_setzero_si128());
    } else if constexpr (kPixelBytes == 3) {
        return _mm_shuffle_epi8(
            load(source), _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
    } else {
        return load(source);
    }
}

template <int kPixelBytes>
TARGET_SSSE3 size_t convertMaskedSsse3(const uint8_t* source,
                                       size_t pixels,
                                       const Components& components,
                                       uint8_t* rgb) {
    ComponentVectors vectors;
    for (size_t c = 0; c < 3; ++c) {
        vectors.shift[c] = _mm_cvtsi32_si128(static_cast<int>(components[c].shift));
        vectors.mask[c] = _mm_set1_epi32(static_cast<int>(components[c].mask));
    }
    const auto packing = packFour(4, 0, 1, 2);
    vectors.pack = load(packing.data());
    constexpr size_t kStep = size_t{4} * kPixelBytes;
    constexpr size_t kNeeded = kPixelBytes == 3 ? 18 : 16;
    size_t done = 0;
    for (; done + kNeeded <= pixels; done += 16) {
        storePacked(pickComponents(loadFour<kPixelBytes>(source), vectors),
                    pickComponents(loadFour<kPixelBytes>(source + kStep), vectors),
                    pickComponents(loadFour<kPixelBytes>(source + 2 * kStep), vectors),
                    pickComponents(loadFour<kPixelBytes>(source + 3 * kStep), vectors), rgb);
        source += 4 * kStep;
        rgb += 48;
    }
    return done;
}

}  // namespace

Simd bestSimd() {
    static const Simd best = __builtin_cpu_supports("avx2")    ? Simd::kAvx2
                             : __builtin_cpu_supports("ssse3") ? Simd::kSsse3
                                                               : Simd::kNone;
    return best;
}

size_t convertByteRunVector(
    Simd simd, const uint8_t* source, size_t pixels, const ByteOrder& order, uint8_t* rgb) {
    if (simd == Simd::kAvx2 && order.pixelBytes == 4) {
        return convertBytesAvx2(source, pixels, order, rgb);
    }
    return convertBytesSsse3(source, pixels, order, rgb);
}

size_t convertMaskedRunVector(Simd /*simd*/,
                              const uint8_t* source,
                              size_t pixels,
                              int pixelBytes,
                              const Components& components,
                              uint8_t* rgb) {
    switch (pixelBytes) {
        case 2:
            return convertMaskedSsse3<2>(source, pixels, components, rgb);
        case 3:
            return convertMaskedSsse3<3>(source, pixels, components, rgb);
        case 4:
            return convertMaskedSsse3<4>(source, pixels, components, rgb);
        default:
            return 0;
    }
}

}  // namespace pelora::kernels

#endif

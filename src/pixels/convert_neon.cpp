// Packed pixels to RGB24 on arm64, sixteen pixels at a time. NEON is part of the architecture, so
// nothing is asked of the processor.
#include "pixels/kernels.h"

#if defined(__AARCH64EL__)

#include <arm_neon.h>

namespace pelora::kernels {

namespace {

constexpr size_t kBlockPixels = 16;

// Where each of the 48 bytes of a block's RGB24 comes from in the block's source, less what the
// table of its vector starts with.
struct Packing {
    uint8x16_t low;     // from the source's first two vectors
    uint8x16_t middle;  // 4-byte pixels: from the second and third; 3-byte pixels: from all three
    uint8x16_t high;    // from the last two
};

Packing packingOf(const ByteOrder& order) {
    const int components[3] = {order.red, order.green, order.blue};
    uint8_t from[3][16];
    // A vector of RGB24 touches six pixels: 24 bytes from byte 0, 20 or 40 on, or 18 from byte 0,
    // 15 or 30 on.
    const int tableStart[3] = {0, order.pixelBytes == 4 ? 16 : 0, order.pixelBytes == 4 ? 32 : 16};
    for (int byte = 0; byte < 48; ++byte) {
        const int source = byte / 3 * order.pixelBytes + components[byte % 3];
        from[byte / 16][byte % 16] = static_cast<uint8_t>(source - tableStart[byte / 16]);
    }
    return {vld1q_u8(from[0]), vld1q_u8(from[1]), vld1q_u8(from[2])};
}

size_t convertBytesOf4(const uint8_t* source, size_t pixels, const ByteOrder& order, uint8_t* rgb) {
    const Packing packing = packingOf(order);
    size_t done = 0;
    for (; done + kBlockPixels <= pixels; done += kBlockPixels) {
        const uint8x16_t a = vld1q_u8(source);
        const uint8x16_t b = vld1q_u8(source + 16);
        const uint8x16_t c = vld1q_u8(source + 32);
        const uint8x16_t d = vld1q_u8(source + 48);
        vst1q_u8(rgb, vqtbl2q_u8(uint8x16x2_t{{a, b}}, packing.low));
        vst1q_u8(rgb + 16, vqtbl2q_u8(uint8x16x2_t{{b, c}}, packing.middle));
        vst1q_u8(rgb + 32, vqtbl2q_u8(uint8x16x2_t{{c, d}}, packing.high));
        source += 4 * kBlockPixels;
        rgb += 3 * kBlockPixels;
    }
    return done;
}

size_t convertBytesOf3(const uint8_t* source, size_t pixels, const ByteOrder& order, uint8_t* rgb) {
    const Packing packing = packingOf(order);
    size_t done = 0;
    for (; done + kBlockPixels <= pixels; done += kBlockPixels) {
        const uint8x16_t a = vld1q_u8(source);
        const uint8x16_t b = vld1q_u8(source + 16);
        const uint8x16_t c = vld1q_u8(source + 32);
        vst1q_u8(rgb, vqtbl2q_u8(uint8x16x2_t{{a, b}}, packing.low));
        vst1q_u8(rgb + 16, vqtbl3q_u8(uint8x16x3_t{{a, b, c}}, packing.middle));
        vst1q_u8(rgb + 32, vqtbl2q_u8(uint8x16x2_t{{b, c}}, packing.high));
        source += 3 * kBlockPixels;
        rgb += 3 * kBlockPixels;
    }
    return done;
}

// A block's pixels as 16-bit or as 32-bit numbers, and a component of all of them.
struct BlockOf16 {
    uint16x8_t pixels[2];

    uint8x16_t component(const Component& component) const {
        // A shift left by less than nothing; one by more than the bits there are gives 0.
        const int16x8_t shift =
            vdupq_n_s16(static_cast<int16_t>(-static_cast<int>(component.shift)));
        const uint8x16_t bytes = vuzp1q_u8(vreinterpretq_u8_u16(vshlq_u16(pixels[0], shift)),
                                           vreinterpretq_u8_u16(vshlq_u16(pixels[1], shift)));
        return vandq_u8(bytes, vdupq_n_u8(static_cast<uint8_t>(component.mask)));
    }
};

struct BlockOf32 {
    uint32x4_t pixels[4];

    uint8x16_t component(const Component& component) const {
        const int32x4_t shift = vdupq_n_s32(-static_cast<int>(component.shift));
        const auto low16 = [&](size_t i) {
            return vuzp1q_u16(vreinterpretq_u16_u32(vshlq_u32(pixels[i], shift)),
                              vreinterpretq_u16_u32(vshlq_u32(pixels[i + 1], shift)));
        };
        const uint8x16_t bytes =
            vuzp1q_u8(vreinterpretq_u8_u16(low16(0)), vreinterpretq_u8_u16(low16(2)));
        return vandq_u8(bytes, vdupq_n_u8(static_cast<uint8_t>(component.mask)));
    }
};

// Where the bytes of four widened 3-byte pixels come from in a block; beyond the table means 0.
constexpr uint8_t kWidenThree[4][16] = {
    {0, 1, 2, 255, 3, 4, 5, 255, 6, 7, 8, 255, 9, 10, 11, 255},
    {12, 13, 14, 255, 15, 16, 17, 255, 18, 19, 20, 255, 21, 22, 23, 255},
    {24, 25, 26, 255, 27, 28, 29, 255, 30, 31, 32, 255, 33, 34, 35, 255},
    {36, 37, 38, 255, 39, 40, 41, 255, 42, 43, 44, 255, 45, 46, 47, 255},
};

template <int kPixelBytes>
auto loadBlock(const uint8_t* source) {
    if constexpr (kPixelBytes == 2) {
        return BlockOf16{
            {vreinterpretq_u16_u8(vld1q_u8(source)), vreinterpretq_u16_u8(vld1q_u8(source + 16))}};
    } else if constexpr (kPixelBytes == 3) {
        const uint8x16x3_t bytes = {
            {vld1q_u8(source), vld1q_u8(source + 16), vld1q_u8(source + 32)}};
        const auto widened = [&](size_t i) {
            return vreinterpretq_u32_u8(vqtbl3q_u8(bytes, vld1q_u8(kWidenThree[i])));
        };
        return BlockOf32{{widened(0), widened(1), widened(2), widened(3)}};
    } else {
        const auto four = [&](size_t i) { return vreinterpretq_u32_u8(vld1q_u8(source + 16 * i)); };
        return BlockOf32{{four(0), four(1), four(2), four(3)}};
    }
}

template <int kPixelBytes>
size_t convertMaskedOf(const uint8_t* source,
                       size_t pixels,
                       const Components& components,
                       uint8_t* rgb) {
    size_t done = 0;
    for (; done + kBlockPixels <= pixels; done += kBlockPixels) {
        const auto block = loadBlock<kPixelBytes>(source);
        const uint8x16x3_t packed = {{block.component(components[0]),
                                      block.component(components[1]),
                                      block.component(components[2])}};
        vst3q_u8(rgb, packed);
        source += kPixelBytes * kBlockPixels;
        rgb += 3 * kBlockPixels;
    }
    return done;
}

}  // namespace

Simd bestSimd() {
    return Simd::kNeon;
}

size_t convertByteRunVector(
    Simd /*simd*/, const uint8_t* source, size_t pixels, const ByteOrder& order, uint8_t* rgb) {
    return order.pixelBytes == 4 ? convertBytesOf4(source, pixels, order, rgb)
                                 : convertBytesOf3(source, pixels, order, rgb);
}

size_t convertMaskedRunVector(Simd /*simd*/,
                              const uint8_t* source,
                              size_t pixels,
                              int pixelBytes,
                              const Components& components,
                              uint8_t* rgb) {
    switch (pixelBytes) {
        case 2:
            return convertMaskedOf<2>(source, pixels, components, rgb);
        case 3:
            return convertMaskedOf<3>(source, pixels, components, rgb);
        case 4:
            return convertMaskedOf<4>(source, pixels, components, rgb);
        default:
            return 0;
    }
}

}  // namespace pelora::kernels

#endif

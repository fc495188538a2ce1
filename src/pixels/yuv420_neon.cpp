// RGB24 to planar 4:2:0 on arm64, sixteen pixels at a time.
#include "pixels/yuv420_kernels.h"

#if defined(__AARCH64EL__)

#include <arm_neon.h>

namespace pelora::kernels {

namespace {

// Eight values of each component.
struct Eight {
    uint16x8_t red;
    uint16x8_t green;
    uint16x8_t blue;
};

// Weighed with the fraction of 6 bits. Neither the sums nor the results are ever negative.
template <int kShift>
uint16x8_t weigh(const Eight& values, const YuvWeights& weights) {
    const int32x4_t offset = vdupq_n_s32(weights.offset);
    const int16x8_t red = vreinterpretq_s16_u16(values.red);
    const int16x8_t green = vreinterpretq_s16_u16(values.green);
    const int16x8_t blue = vreinterpretq_s16_u16(values.blue);
    int32x4_t low = vmlal_n_s16(offset, vget_low_s16(red), weights.red);
    low = vmlal_n_s16(low, vget_low_s16(green), weights.green);
    low = vmlal_n_s16(low, vget_low_s16(blue), weights.blue);
    int32x4_t high = vmlal_high_n_s16(offset, red, weights.red);
    high = vmlal_high_n_s16(high, green, weights.green);
    high = vmlal_high_n_s16(high, blue, weights.blue);
    return vreinterpretq_u16_s16(vshrn_high_n_s32(vshrn_n_s32(low, kShift), high, kShift));
}

uint16x8_t lumaOf(uint8x8_t red, uint8x8_t green, uint8x8_t blue) {
    return weigh<kLumaShift>({vmovl_u8(red), vmovl_u8(green), vmovl_u8(blue)}, kLumaWeights);
}

}  // namespace

size_t splitRowVector(
    Simd /*simd*/, const uint8_t* rgb, size_t pixels, uint8_t* luma, uint16_t* cb, uint16_t* cr) {
    size_t x = 0;
    for (; x + 16 <= pixels; x += 16, rgb += 48) {
        const uint8x16x3_t colours = vld3q_u8(rgb);
        const uint8x16_t red = colours.val[0];
        const uint8x16_t green = colours.val[1];
        const uint8x16_t blue = colours.val[2];
        const uint16x8_t low = lumaOf(vget_low_u8(red), vget_low_u8(green), vget_low_u8(blue));
        const uint16x8_t high = lumaOf(vget_high_u8(red), vget_high_u8(green), vget_high_u8(blue));
        vst1q_u8(luma + x, vrshrn_high_n_u16(vrshrn_n_u16(low, 6), high, 6));

        const Eight pairs = {vpaddlq_u8(red), vpaddlq_u8(green), vpaddlq_u8(blue)};
        vst1q_u16(cb + x / 2, weigh<kChromaShift>(pairs, kCbWeights));
        vst1q_u16(cr + x / 2, weigh<kChromaShift>(pairs, kCrWeights));
    }
    return x;
}

// (outer + 3 * inner + 256) >> 9 within unsigned 16 bits: the halved sum is at most 61440, since a
// value is at most 240 << 6; the last shift rounds by itself.
size_t blendRowsVector(Simd /*simd*/,
                       const uint16_t* const rows[4],
                       size_t samples,
                       uint8_t* chroma) {
    size_t x = 0;
    for (; x + 8 <= samples; x += 8) {
        const uint16x8_t outer = vaddq_u16(vld1q_u16(rows[0] + x), vld1q_u16(rows[3] + x));
        const uint16x8_t inner = vaddq_u16(vld1q_u16(rows[1] + x), vld1q_u16(rows[2] + x));
        const uint16x8_t sum = vaddq_u16(vhaddq_u16(outer, inner), inner);
        vst1_u8(chroma + x, vrshrn_n_u16(sum, 8));
    }
    return x;
}

}  // namespace pelora::kernels

#endif

// The vector code behind yuv420.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixels/kernels.h"
#include "pixels/yuv420.h"

namespace pelora::kernels {

// Weights of red, green and blue, and the offset with its rounding, before a right shift by 9
// (luma) or by 10 (chroma, of the sum of two pixels); either leaves 6 bits of fraction. The weights
// are 32768 times 219/255 (luma) or 224/255 (chroma) of the standard's.
struct YuvWeights {
    int16_t red;
    int16_t green;
    int16_t blue;
    int32_t offset;
};
constexpr YuvWeights kLumaWeights = {8414, 16519, 3208, (16 << 15) + (1 << 8)};
constexpr YuvWeights kCbWeights = {-4865, -9528, 14392, (256 << 15) + (1 << 9)};
constexpr YuvWeights kCrWeights = {14392, -12061, -2332, (256 << 15) + (1 << 9)};
constexpr int kLumaShift = 9;
constexpr int kChromaShift = 10;

// One row: its luma, and its chroma with 6 bits of fraction, to be blended with other rows'. Each
// does whole blocks only and returns how many pixels (chroma samples) it did.
size_t splitRowVector(
    Simd simd, const uint8_t* rgb, size_t pixels, uint8_t* luma, uint16_t* cb, uint16_t* cr);
size_t blendRowsVector(Simd simd, const uint16_t* const rows[4], size_t samples, uint8_t* chroma);

// x86's, each in a file of its instruction set.
size_t splitRowAvx2(const uint8_t* rgb, size_t pixels, uint8_t* luma, uint16_t* cb, uint16_t* cr);
size_t splitRowSsse3(const uint8_t* rgb, size_t pixels, uint8_t* luma, uint16_t* cb, uint16_t* cr);
size_t blendRowsAvx2(const uint16_t* const rows[4], size_t samples, uint8_t* chroma);
size_t blendRowsSsse3(const uint16_t* const rows[4], size_t samples, uint8_t* chroma);

void convertToYuv420(Simd simd,
                     const uint8_t* rgb,
                     ptrdiff_t strideBytes,
                     int width,
                     int height,
                     const Yuv420Planes& planes);

}  // namespace pelora::kernels

// The vector code behind rgb24.h, and the same operations with the instruction set named, so that
// tests and benchmarks reach each of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixels/rgb24.h"

namespace pelora::kernels {

// Instruction sets that the vector code is written for. kAvx2 includes kSsse3; kNeon is arm64's.
enum class Simd { kNone, kSsse3, kAvx2, kNeon };

// The best one that this processor has; kNone on other architectures than x86 and arm64. What is
// named ...Vector below takes this one and what it includes, and is defined once an architecture.
Simd bestSimd();

// One component of a packed pixel: (pixel >> shift) & mask gives its byte.
struct Component {
    uint32_t shift = 0;
    uint32_t mask = 0;
};
using Components = std::array<Component, 3>;

// Each converts as many whole blocks of one run of pixels as fit without touching a byte outside of
// it, and returns how many pixels it did.
size_t convertByteRunVector(
    Simd simd, const uint8_t* source, size_t pixels, const ByteOrder& order, uint8_t* rgb);
size_t convertMaskedRunVector(Simd simd,
                              const uint8_t* source,
                              size_t pixels,
                              int pixelBytes,
                              const Components& components,
                              uint8_t* rgb);

// How one row is gathered, the same for every row: block i takes the bytes of `loads` neighbouring
// 16-byte loads at sourceOffsets[i] and picks its own 16 by shuffles[i * loads ...]; it goes to
// 16 * i, the last one to the row's last 16 bytes.
struct GatherPlan {
    int loads = 0;  // 1 to 4; 0: this row can't be gathered so
    size_t rowBytes = 0;
    std::vector<uint32_t> sourceOffsets;
    std::vector<std::array<uint8_t, 16>> shuffles;
};

GatherPlan planGather(const std::vector<uint32_t>& columnOffsets, size_t sourceRowBytes);
void gatherRowVector(const GatherPlan& plan, const uint8_t* source, uint8_t* destination);

// The operations of rgb24.h with at most this instruction set.
void convertMasked(Simd simd,
                   const uint8_t* source,
                   ptrdiff_t strideBytes,
                   int width,
                   int height,
                   int pixelBytes,
                   const ColorMasks& masks,
                   uint8_t* rgb);
void convertBytes(Simd simd,
                  const uint8_t* source,
                  ptrdiff_t strideBytes,
                  int width,
                  int height,
                  const ByteOrder& order,
                  uint8_t* rgb);
void scaleNearest(Simd simd,
                  const uint8_t* source,
                  int sourceWidth,
                  int sourceHeight,
                  ptrdiff_t sourceStrideBytes,
                  int destWidth,
                  int destHeight,
                  uint8_t* destination);

}  // namespace pelora::kernels

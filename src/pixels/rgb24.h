// Packed 24-bit RGB: conversion into it, nearest-neighbour scaling, the black test. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelora {

// Capacity that every RGB24 buffer keeps behind its last pixel, so that vector code may touch it.
constexpr size_t kRgb24SlackBytes = 128;

// The three masks of a packed pixel, in host order.
struct ColorMasks {
    uint64_t red = 0;
    uint64_t green = 0;
    uint64_t blue = 0;
};

// Where the red, green and blue bytes lie in a pixel of whole bytes.
struct ByteOrder {
    int pixelBytes = 4;  // 3 or 4
    int red = 0;
    int green = 1;
    int blue = 2;
};

// Gives `rgb` exactly width x height x 3 bytes, with kRgb24SlackBytes of spare capacity. Contents
// unspecified.
void resizeRgb24(std::vector<uint8_t>& rgb, int width, int height);

// Packed pixels of 2, 3 or 4 bytes (little-endian) to RGB24: (pixel & mask) >> trailing zeros of
// the mask, low 8 bits, not rescaled. `source` holds `height` rows, `strideBytes` apart; the last
// row may end with its last pixel. `rgb` holds width x height x 3 bytes (no row padding). Masks
// must not be zero. Vectorised for byte-wide masks.
void convertMaskedToRgb24(const uint8_t* source,
                          ptrdiff_t strideBytes,
                          int width,
                          int height,
                          int pixelBytes,
                          const ColorMasks& masks,
                          uint8_t* rgb);

// The same for pixels whose components are whole bytes.
void convertBytesToRgb24(const uint8_t* source,
                         ptrdiff_t strideBytes,
                         int width,
                         int height,
                         const ByteOrder& order,
                         uint8_t* rgb);

// Nearest neighbour with truncation: destination (x, y) comes from source
// (x * sourceWidth / destWidth, y * sourceHeight / destHeight). Equal sizes copy. Sizes are
// positive and below 46341, so that the products fit 32 bits. `destination` has no row padding.
void scaleRgb24Nearest(const uint8_t* source,
                       int sourceWidth,
                       int sourceHeight,
                       ptrdiff_t sourceStrideBytes,
                       int destWidth,
                       int destHeight,
                       uint8_t* destination);

// Whether every byte at offsets 0, step, 2 * step, ... is 0; step is size / 2048 for 2048 bytes and
// more, else 1. An empty buffer is black.
bool rgb24IsMostlyBlack(const std::vector<uint8_t>& rgb);

// The same of packed pixels, as if convertMaskedToRgb24() had made RGB24 of them.
bool maskedIsMostlyBlack(const uint8_t* source,
                         ptrdiff_t strideBytes,
                         int width,
                         int height,
                         int pixelBytes,
                         const ColorMasks& masks);

}  // namespace pelora

// Packed pixels to RGB24: rows cut into runs, vector code for what it takes, a plain loop for the
// rest.
#include <bit>
#include <cstring>

#include "pixels/kernels.h"

namespace pelora::kernels {

namespace {

uint32_t readPixel(const uint8_t* source, int pixelBytes) {
    uint32_t pixel = 0;
    for (int i = 0; i < pixelBytes; ++i) {
        pixel |= static_cast<uint32_t>(source[i]) << (8 * i);
    }
    return pixel;
}

Component componentOf(uint64_t mask) {
    const int shift = std::countr_zero(mask);
    if (shift >= 32) {
        return {};  // above every pixel: always 0
    }
    // Only the low 8 bits of the shifted component are kept, so of its mask too.
    return {static_cast<uint32_t>(shift), static_cast<uint32_t>(mask >> shift) & 0xFF};
}

// The byte of the pixel that is the component, or -1 when the component isn't one whole byte.
int byteOf(const Component& component, uint64_t mask, int pixelBytes) {
    const bool wholeByte = mask == uint64_t{0xFF} << component.shift && component.shift % 8 == 0;
    const int byte = static_cast<int>(component.shift / 8);
    return wholeByte && byte < pixelBytes ? byte : -1;
}

void convertByteRun(
    Simd simd, const uint8_t* source, size_t pixels, const ByteOrder& order, uint8_t* rgb) {
    size_t done = simd == Simd::kNone ? 0 : convertByteRunVector(simd, source, pixels, order, rgb);
    for (; done < pixels; ++done) {
        const uint8_t* pixel = source + done * static_cast<size_t>(order.pixelBytes);
        rgb[3 * done] = pixel[order.red];
        rgb[3 * done + 1] = pixel[order.green];
        rgb[3 * done + 2] = pixel[order.blue];
    }
}

void convertMaskedRun(Simd simd,
                      const uint8_t* source,
                      size_t pixels,
                      int pixelBytes,
                      const Components& components,
                      uint8_t* rgb) {
    size_t done = simd == Simd::kNone
                      ? 0
                      : convertMaskedRunVector(simd, source, pixels, pixelBytes, components, rgb);
    for (; done < pixels; ++done) {
        const uint32_t pixel =
            readPixel(source + done * static_cast<size_t>(pixelBytes), pixelBytes);
        for (size_t c = 0; c < 3; ++c) {
            rgb[3 * done + c] =
                static_cast<uint8_t>((pixel >> components[c].shift) & components[c].mask);
        }
    }
}

// Calls `run(source, pixels, rgb)` for each row, or once for all of them when no padding is
// between.
template <typename Run>
void forEachRun(const uint8_t* source,
                ptrdiff_t strideBytes,
                int width,
                int height,
                int pixelBytes,
                uint8_t* rgb,
                Run run) {
    if (width < 1 || height < 1) {
        return;
    }
    const auto columns = static_cast<size_t>(width);
    if (strideBytes == static_cast<ptrdiff_t>(width) * pixelBytes) {
        run(source, columns * static_cast<size_t>(height), rgb);
        return;
    }
    for (int y = 0; y < height; ++y) {
        run(source + y * strideBytes, columns, rgb + static_cast<size_t>(y) * columns * 3);
    }
}

}  // namespace

void convertBytes(Simd simd,
                  const uint8_t* source,
                  ptrdiff_t strideBytes,
                  int width,
                  int height,
                  const ByteOrder& order,
                  uint8_t* rgb) {
    const bool sameOrder =
        order.pixelBytes == 3 && order.red == 0 && order.green == 1 && order.blue == 2;
    forEachRun(source, strideBytes, width, height, order.pixelBytes, rgb,
               [&](const uint8_t* from, size_t pixels, uint8_t* to) {
                   if (sameOrder) {
                       std::memcpy(to, from, pixels * 3);
                   } else {
                       convertByteRun(simd, from, pixels, order, to);
                   }
               });
}

void convertMasked(Simd simd,
                   const uint8_t* source,
                   ptrdiff_t strideBytes,
                   int width,
                   int height,
                   int pixelBytes,
                   const ColorMasks& masks,
                   uint8_t* rgb) {
    const Components components = {componentOf(masks.red), componentOf(masks.green),
                                   componentOf(masks.blue)};
    const ByteOrder order = {pixelBytes, byteOf(components[0], masks.red, pixelBytes),
                             byteOf(components[1], masks.green, pixelBytes),
                             byteOf(components[2], masks.blue, pixelBytes)};
    if (pixelBytes >= 3 && order.red >= 0 && order.green >= 0 && order.blue >= 0) {
        convertBytes(simd, source, strideBytes, width, height, order, rgb);
        return;
    }
    forEachRun(source, strideBytes, width, height, pixelBytes, rgb,
               [&](const uint8_t* from, size_t pixels, uint8_t* to) {
                   convertMaskedRun(simd, from, pixels, pixelBytes, components, to);
               });
}

}  // namespace pelora::kernels

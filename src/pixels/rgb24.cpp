// Buffers of packed RGB: their size, and the test whether one is black.
#include "pixels/rgb24.h"

#include "pixels/kernels.h"

namespace pelora {

namespace {

constexpr size_t kBlackTestSamples = 2048;

size_t blackTestStep(size_t bytes) {
    return bytes >= kBlackTestSamples ? bytes / kBlackTestSamples : 1;
}

}  // namespace

void resizeRgb24(std::vector<uint8_t>& rgb, int width, int height) {
    const bool empty = width < 1 || height < 1;
    const size_t bytes = empty ? 0 : size_t{3} * static_cast<size_t>(width) * height;
    if (rgb.capacity() < bytes + kRgb24SlackBytes) {
        rgb.clear();  // the old contents needn't be moved along
        rgb.reserve(bytes + kRgb24SlackBytes);
    }
    rgb.resize(bytes);
}

bool rgb24IsMostlyBlack(const std::vector<uint8_t>& rgb) {
    const size_t step = blackTestStep(rgb.size());
    for (size_t i = 0; i < rgb.size(); i += step) {
        if (rgb[i] != 0) {
            return false;
        }
    }
    return true;
}

bool maskedIsMostlyBlack(const uint8_t* source,
                         ptrdiff_t strideBytes,
                         int width,
                         int height,
                         int pixelBytes,
                         const ColorMasks& masks) {
    if (width < 1 || height < 1) {
        return true;
    }
    const auto columns = static_cast<size_t>(width);
    const size_t size = 3 * columns * static_cast<size_t>(height);
    const size_t step = blackTestStep(size);
    for (size_t i = 0; i < size; i += step) {
        const size_t pixel = i / 3;
        const uint8_t* const from = source + static_cast<ptrdiff_t>(pixel / columns) * strideBytes +
                                    pixel % columns * static_cast<size_t>(pixelBytes);
        uint8_t rgb[3];
        kernels::convertMasked(kernels::Simd::kNone, from, pixelBytes, 1, 1, pixelBytes, masks,
                               rgb);
        if (rgb[i % 3] != 0) {
            return false;
        }
    }
    return true;
}

void convertMaskedToRgb24(const uint8_t* source,
                          ptrdiff_t strideBytes,
                          int width,
                          int height,
                          int pixelBytes,
                          const ColorMasks& masks,
                          uint8_t* rgb) {
    kernels::convertMasked(kernels::bestSimd(), source, strideBytes, width, height, pixelBytes,
                           masks, rgb);
}

void convertBytesToRgb24(const uint8_t* source,
                         ptrdiff_t strideBytes,
                         int width,
                         int height,
                         const ByteOrder& order,
                         uint8_t* rgb) {
    kernels::convertBytes(kernels::bestSimd(), source, strideBytes, width, height, order, rgb);
}

void scaleRgb24Nearest(const uint8_t* source,
                       int sourceWidth,
                       int sourceHeight,
                       ptrdiff_t sourceStrideBytes,
                       int destWidth,
                       int destHeight,
                       uint8_t* destination) {
    kernels::scaleNearest(kernels::bestSimd(), source, sourceWidth, sourceHeight, sourceStrideBytes,
                          destWidth, destHeight, destination);
}

}  // namespace pelora

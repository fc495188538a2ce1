// Buffers of packed RGB: their size, and the test whether one is black.
#include "pixels/rgb24.h"

#include "pixels/kernels.h"

namespace pelora {

namespace {

constexpr size_t kBlackTestSamples = 2048;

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
    const size_t step = rgb.size() >= kBlackTestSamples ? rgb.size() / kBlackTestSamples : 1;
    for (size_t i = 0; i < rgb.size(); i += step) {
        if (rgb[i] != 0) {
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

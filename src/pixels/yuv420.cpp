// RGB24 to planar 4:2:0: each row is split to luma and unblended chroma once, then every two rows
// give one row of chroma.
#include "pixels/yuv420.h"

#include <algorithm>
#include <vector>

#include "pixels/yuv420_kernels.h"

namespace pelora {

namespace kernels {

namespace {

constexpr size_t kRowsKept = 4;  // as many as one row of chroma is blended from

int weigh(const YuvWeights& weights, int red, int green, int blue) {
    return weights.red * red + weights.green * green + weights.blue * blue + weights.offset;
}

void splitRow(
    Simd simd, const uint8_t* rgb, size_t width, uint8_t* luma, uint16_t* cb, uint16_t* cr) {
    const size_t done = simd == Simd::kNone ? 0 : splitRowVector(simd, rgb, width, luma, cb, cr);
    for (size_t x = done; x < width; ++x) {
        const uint8_t* pixel = rgb + 3 * x;
        const int exact = weigh(kLumaWeights, pixel[0], pixel[1], pixel[2]) >> kLumaShift;
        luma[x] = static_cast<uint8_t>((exact + 32) >> 6);
    }
    for (size_t x = done / 2; x < width / 2; ++x) {
        const uint8_t* pair = rgb + 6 * x;
        const int red = pair[0] + pair[3];
        const int green = pair[1] + pair[4];
        const int blue = pair[2] + pair[5];
        cb[x] = static_cast<uint16_t>(weigh(kCbWeights, red, green, blue) >> kChromaShift);
        cr[x] = static_cast<uint16_t>(weigh(kCrWeights, red, green, blue) >> kChromaShift);
    }
}

void blendRows(Simd simd, const uint16_t* const rows[kRowsKept], size_t samples, uint8_t* chroma) {
    size_t x = simd == Simd::kNone ? 0 : blendRowsVector(simd, rows, samples, chroma);
    for (; x < samples; ++x) {
        const int sum = rows[0][x] + 3 * (rows[1][x] + rows[2][x]) + rows[3][x];
        chroma[x] = static_cast<uint8_t>((sum + 256) >> 9);
    }
}

}  // namespace

void convertToYuv420(Simd simd,
                     const uint8_t* rgb,
                     ptrdiff_t strideBytes,
                     int width,
                     int height,
                     const Yuv420Planes& planes) {
    const auto samples = static_cast<size_t>(width) / 2;
    std::vector<uint16_t> kept(2 * kRowsKept * samples);
    const auto keptRow = [&](size_t plane, int y) {
        const size_t row = static_cast<size_t>(std::clamp(y, 0, height - 1)) % kRowsKept;
        return kept.data() + (kRowsKept * plane + row) * samples;
    };
    int split = 0;
    for (int y = 0; y < height / 2; ++y) {
        for (; split < std::min(2 * y + 3, height); ++split) {
            splitRow(simd, rgb + split * strideBytes, static_cast<size_t>(width),
                     planes.luma + split * planes.lumaStrideBytes, keptRow(0, split),
                     keptRow(1, split));
        }
        for (const size_t plane : {size_t{0}, size_t{1}}) {
            const uint16_t* const rows[kRowsKept] = {
                keptRow(plane, 2 * y - 1), keptRow(plane, 2 * y), keptRow(plane, 2 * y + 1),
                keptRow(plane, 2 * y + 2)};
            blendRows(simd, rows, samples,
                      (plane == 0 ? planes.cb : planes.cr) + y * planes.chromaStrideBytes);
        }
    }
}

}  // namespace kernels

void convertRgb24ToYuv420(
    const uint8_t* rgb, ptrdiff_t strideBytes, int width, int height, const Yuv420Planes& planes) {
    kernels::convertToYuv420(kernels::bestSimd(), rgb, strideBytes, width, height, planes);
}

}  // namespace pelora

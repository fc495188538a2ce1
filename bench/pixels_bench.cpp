// The pixel operations beside what they are measured against.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "pixels/kernels.h"
#include "pixels/rgb24.h"
#include "pixels/yuv420_kernels.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

using pelora::ColorMasks;
using pelora::kernels::Simd;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kSmallWidth = 1280;
constexpr int kSmallHeight = 720;
constexpr size_t kPixels = size_t{kWidth} * kHeight;
constexpr ColorMasks kUsualMasks = {0xFF0000, 0x00FF00, 0x0000FF};
constexpr ColorMasks kDeepMasks = {0x3FF00000, 0x000FFC00, 0x000003FF};

std::vector<uint8_t> noise(size_t bytes) {
    std::vector<uint8_t> result(bytes);
    uint32_t random = 1;
    for (uint8_t& byte : result) {
        random = random * 1664525 + 1013904223;
        byte = static_cast<uint8_t>(random >> 24);
    }
    return result;
}

// Reads and writes together as many bytes as a conversion of 32-bit pixels does.
void memcpyOfAsManyBytes(benchmark::State& state) {
    const std::vector<uint8_t> source = noise(kPixels * 7 / 2);
    std::vector<uint8_t> destination(source.size());
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(memcpyOfAsManyBytes)->Unit(benchmark::kMicrosecond);

void convert(benchmark::State& state, int pixelBytes, const ColorMasks& masks) {
    const std::vector<uint8_t> source = noise(kPixels * static_cast<size_t>(pixelBytes));
    std::vector<uint8_t> rgb(kPixels * 3);
    for (auto _ : state) {
        pelora::convertMaskedToRgb24(source.data(), kWidth * pixelBytes, kWidth, kHeight,
                                     pixelBytes, masks, rgb.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(convert, 32Bits, 4, kUsualMasks)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(convert, 32BitsOf10, 4, kDeepMasks)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(convert, 24Bits, 3, kUsualMasks)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(convert, 16Bits, 2, ColorMasks{0xF800, 0x07E0, 0x001F})
    ->Unit(benchmark::kMicrosecond);

void convert32BitsPlainLoop(benchmark::State& state) {
    const std::vector<uint8_t> source = noise(kPixels * 4);
    std::vector<uint8_t> rgb(kPixels * 3);
    for (auto _ : state) {
        for (size_t i = 0; i < kPixels; ++i) {
            uint32_t pixel = 0;
            std::memcpy(&pixel, &source[4 * i], sizeof(pixel));
            rgb[3 * i] = static_cast<uint8_t>((pixel & kUsualMasks.red) >> 16);
            rgb[3 * i + 1] = static_cast<uint8_t>((pixel & kUsualMasks.green) >> 8);
            rgb[3 * i + 2] = static_cast<uint8_t>(pixel & kUsualMasks.blue);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(convert32BitsPlainLoop)->Unit(benchmark::kMicrosecond);

void scale(benchmark::State& state, Simd simd) {
    const std::vector<uint8_t> source = noise(kPixels * 3);
    std::vector<uint8_t> result(size_t{3} * kSmallWidth * kSmallHeight);
    for (auto _ : state) {
        pelora::kernels::scaleNearest(simd, source.data(), kWidth, kHeight, kWidth * 3, kSmallWidth,
                                      kSmallHeight, result.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(scale, best, pelora::kernels::bestSimd())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(scale, portable, Simd::kNone)->Unit(benchmark::kMicrosecond);

// Its sizes come at run time, as in the recorder, so the divisions stay divisions.
void scalePlainLoop(benchmark::State& state) {
    const std::vector<uint8_t> source = noise(kPixels * 3);
    std::vector<uint8_t> result(size_t{3} * kSmallWidth * kSmallHeight);
    volatile int sizes[4] = {kWidth, kHeight, kSmallWidth, kSmallHeight};
    for (auto _ : state) {
        const int sourceWidth = sizes[0];
        const int sourceHeight = sizes[1];
        const int destWidth = sizes[2];
        const int destHeight = sizes[3];
        for (int y = 0; y < destHeight; ++y) {
            for (int x = 0; x < destWidth; ++x) {
                const int sourceX = x * sourceWidth / destWidth;
                const int sourceY = y * sourceHeight / destHeight;
                const uint8_t* from = source.data() + 3 * (sourceY * sourceWidth + sourceX);
                uint8_t* to = result.data() + 3 * (y * destWidth + x);
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
            }
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(scalePlainLoop)->Unit(benchmark::kMicrosecond);

struct Planes {
    std::vector<uint8_t> luma = std::vector<uint8_t>(kPixels + 64);
    std::vector<uint8_t> cb = std::vector<uint8_t>(kPixels / 4 + 64);
    std::vector<uint8_t> cr = std::vector<uint8_t>(kPixels / 4 + 64);
};

void yuv420(benchmark::State& state, Simd simd) {
    const std::vector<uint8_t> rgb = noise(kPixels * 3);
    Planes planes;
    const pelora::Yuv420Planes pointers = {planes.luma.data(), planes.cb.data(), planes.cr.data(),
                                           kWidth, kWidth / 2};
    for (auto _ : state) {
        pelora::kernels::convertToYuv420(simd, rgb.data(), kWidth * 3, kWidth, kHeight, pointers);
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(yuv420, best, pelora::kernels::bestSimd())->Unit(benchmark::kMicrosecond);
#if defined(__x86_64__) || defined(__i386__)
BENCHMARK_CAPTURE(yuv420, ssse3, Simd::kSsse3)->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK_CAPTURE(yuv420, portable, Simd::kNone)->Unit(benchmark::kMicrosecond);

struct SwsDeleter {
    void operator()(SwsContext* context) const noexcept { sws_freeContext(context); }
};

void yuv420ByLibswscale(benchmark::State& state) {
    std::vector<uint8_t> rgb = noise(kPixels * 3 + 64);
    Planes planes;
    const std::unique_ptr<SwsContext, SwsDeleter> context(
        sws_getContext(kWidth, kHeight, AV_PIX_FMT_RGB24, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                       SWS_BILINEAR, nullptr, nullptr, nullptr));
    const uint8_t* source[4] = {rgb.data()};
    const int sourceStride[4] = {kWidth * 3};
    uint8_t* pointers[4] = {planes.luma.data(), planes.cb.data(), planes.cr.data()};
    const int strides[4] = {kWidth, kWidth / 2, kWidth / 2};
    for (auto _ : state) {
        sws_scale(context.get(), source, sourceStride, 0, kHeight, pointers, strides);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(yuv420ByLibswscale)->Unit(benchmark::kMicrosecond);

}  // namespace

// RGB24 to 4:2:0 against the arithmetic that defines it, and against libswscale.
#include "pixels/yuv420.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "exact_buffer.h"
#include "pixels/yuv420_kernels.h"
#include "simd_levels.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

using pelora::Yuv420Planes;
using pelora::kernels::Simd;
using pelora_test::ExactBuffer;

// Planes of exactly their size, with padding between rows but none behind the last.
struct Picture {
    Picture(int pictureWidth, int pictureHeight, int padding)
        : width(pictureWidth),
          height(pictureHeight),
          lumaStride(width + padding),
          chromaStride(width / 2 + padding),
          luma(static_cast<size_t>((height - 1) * lumaStride + width)),
          cb(static_cast<size_t>((height / 2 - 1) * chromaStride + width / 2)),
          cr(cb.size()) {}

    Yuv420Planes planes() { return {luma.data(), cb.data(), cr.data(), lumaStride, chromaStride}; }

    int width;
    int height;
    int lumaStride;
    int chromaStride;
    ExactBuffer luma;
    ExactBuffer cb;
    ExactBuffer cr;
};

ExactBuffer randomRgb(int width, int height, int stride, std::mt19937& random) {
    ExactBuffer rgb(static_cast<size_t>((height - 1) * stride + 3 * width));
    rgb.randomise(random);
    if (random() % 2 == 0) {  // the extremes too
        for (size_t i = 0; i < rgb.size(); ++i) {
            rgb.data()[i] = rgb.data()[i] < 128 ? 0 : 255;
        }
    }
    return rgb;
}

void expectEqual(const Picture& actual, const Picture& expected) {
    ASSERT_EQ(actual.luma.copy(), expected.luma.copy());
    ASSERT_EQ(actual.cb.copy(), expected.cb.copy());
    ASSERT_EQ(actual.cr.copy(), expected.cr.copy());
}

TEST(Yuv420Conversion, IsTheSameWithAndWithoutVectorCode) {
    if (pelora::kernels::bestSimd() == Simd::kNone) {
        GTEST_SKIP() << "this processor has neither SSSE3, AVX2 nor NEON";
    }
    std::mt19937 random(31);
    for (int round = 0; round < 600; ++round) {
        const int width = 2 * (1 + static_cast<int>(random() % 70));
        const int height = 2 * (1 + static_cast<int>(random() % 8));
        const int padding = static_cast<int>(random() % 5);
        const int stride = 3 * width + static_cast<int>(random() % 4);
        const ExactBuffer rgb = randomRgb(width, height, stride, random);
        Picture plain(width, height, padding);
        pelora::kernels::convertToYuv420(Simd::kNone, rgb.data(), stride, width, height,
                                         plain.planes());
        for (const Simd simd : pelora_test::simdLevels()) {
            Picture vector(width, height, padding);
            pelora::kernels::convertToYuv420(simd, rgb.data(), stride, width, height,
                                             vector.planes());
            ASSERT_NO_FATAL_FAILURE(expectEqual(vector, plain))
                << width << "x" << height << " simd=" << static_cast<int>(simd);
        }
    }
}

struct SwsDeleter {
    void operator()(SwsContext* context) const noexcept { sws_freeContext(context); }
};

void expectSameAsSwscale(int width, int height, std::mt19937& random) {
    const int stride = 3 * width;
    // swscale's own vector code reads and writes beyond a row's end.
    std::vector<uint8_t> rgb(static_cast<size_t>(stride * height) + 64);
    for (uint8_t& byte : rgb) {
        byte = static_cast<uint8_t>(random());
    }
    const std::unique_ptr<SwsContext, SwsDeleter> context(
        sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, AV_PIX_FMT_YUV420P,
                       SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    ASSERT_TRUE(context);
    Picture theirs(width, height + 2, 64);
    Picture ours(width, height + 2, 64);
    const uint8_t* source[4] = {rgb.data()};
    const int sourceStride[4] = {stride};
    uint8_t* planes[4] = {theirs.luma.data(), theirs.cb.data(), theirs.cr.data()};
    const int strides[4] = {theirs.lumaStride, theirs.chromaStride, theirs.chromaStride};
    ASSERT_EQ(sws_scale(context.get(), source, sourceStride, 0, height, planes, strides), height);
    pelora::convertRgb24ToYuv420(rgb.data(), stride, width, height, ours.planes());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            ASSERT_EQ(ours.luma.data()[y * ours.lumaStride + x],
                      theirs.luma.data()[y * ours.lumaStride + x])
                << width << "x" << height << " luma " << x << "," << y;
            const int at = y / 2 * ours.chromaStride + x / 2;
            ASSERT_EQ(ours.cb.data()[at], theirs.cb.data()[at])
                << width << "x" << height << " cb " << x << "," << y;
            ASSERT_EQ(ours.cr.data()[at], theirs.cr.data()[at])
                << width << "x" << height << " cr " << x << "," << y;
        }
    }
}

TEST(Yuv420Conversion, EqualsSwscaleWithAccurateRounding) {
    std::mt19937 random(8);
    for (const auto& [width, height] :
         {std::pair{1920, 1080}, std::pair{1280, 720}, std::pair{1000, 600}, std::pair{64, 48},
          std::pair{34, 16}, std::pair{30, 34}}) {
        ASSERT_NO_FATAL_FAILURE(expectSameAsSwscale(width, height, random));
    }
}

TEST(Yuv420Conversion, GivesTheStandardsValuesForFlatColours) {
    struct Patch {
        uint8_t rgb[3];
        int luma, cb, cr;
    };
    for (const Patch& patch :
         {Patch{{0, 0, 0}, 16, 128, 128}, Patch{{255, 255, 255}, 235, 128, 128},
          Patch{{255, 0, 0}, 81, 90, 240}, Patch{{0, 255, 0}, 145, 54, 34},
          Patch{{0, 0, 255}, 41, 240, 110}}) {
        std::vector<uint8_t> rgb(size_t{3} * 36 * 4);
        for (size_t i = 0; i < rgb.size(); ++i) {
            rgb[i] = patch.rgb[i % 3];
        }
        Picture picture(36, 4, 0);
        pelora::convertRgb24ToYuv420(rgb.data(), 3 * 36, 36, 4, picture.planes());
        for (const uint8_t value : picture.luma.copy()) {
            ASSERT_NEAR(value, patch.luma, 1);
        }
        for (const uint8_t value : picture.cb.copy()) {
            ASSERT_NEAR(value, patch.cb, 1);
        }
        for (const uint8_t value : picture.cr.copy()) {
            ASSERT_NEAR(value, patch.cr, 1);
        }
    }
}

TEST(Yuv420Conversion, RepeatsTheEdgeRowsOfTheSmallestPicture) {
    const uint8_t rgb[] = {0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0};
    Picture picture(2, 2, 0);
    pelora::convertRgb24ToYuv420(rgb, 6, 2, 2, picture.planes());
    EXPECT_NEAR(picture.cb.data()[0], (240 + 90) / 2, 1);
    EXPECT_NEAR(picture.cr.data()[0], (110 + 240) / 2, 1);
    EXPECT_NEAR(picture.luma.data()[0], 41, 1);
    EXPECT_NEAR(picture.luma.data()[3], 81, 1);
}

}  // namespace

// Nearest-neighbour scaling against the plain loop that defines it.
#include <gtest/gtest.h>

#include "exact_buffer.h"
#include "pixels/kernels.h"
#include "simd_levels.h"

namespace {

using pelora::kernels::Simd;
using pelora_test::ExactBuffer;

struct Scaling {
    int sourceWidth;
    int sourceHeight;
    int destWidth;
    int destHeight;
    int padding;

    int strideBytes() const { return sourceWidth * 3 + padding; }
    size_t sourceBytes() const {
        return static_cast<size_t>((sourceHeight - 1) * strideBytes() + sourceWidth * 3);
    }
    size_t destBytes() const { return static_cast<size_t>(destWidth) * destHeight * 3; }
};

// The definition, two divisions a pixel.
std::vector<uint8_t> plainScaling(const uint8_t* source, const Scaling& scaling) {
    std::vector<uint8_t> result;
    for (int y = 0; y < scaling.destHeight; ++y) {
        for (int x = 0; x < scaling.destWidth; ++x) {
            const int sourceY = y * scaling.sourceHeight / scaling.destHeight;
            const int sourceX = x * scaling.sourceWidth / scaling.destWidth;
            const uint8_t* pixel = source + sourceY * scaling.strideBytes() + 3 * sourceX;
            result.insert(result.end(), pixel, pixel + 3);
        }
    }
    return result;
}

void expectPlainResult(const Scaling& scaling, std::mt19937& random) {
    ExactBuffer source(scaling.sourceBytes());
    source.randomise(random);
    const std::vector<uint8_t> expected = plainScaling(source.data(), scaling);
    for (const Simd simd : pelora_test::simdLevels()) {
        ExactBuffer result(scaling.destBytes());
        pelora::kernels::scaleNearest(simd, source.data(), scaling.sourceWidth,
                                      scaling.sourceHeight, scaling.strideBytes(),
                                      scaling.destWidth, scaling.destHeight, result.data());
        ASSERT_EQ(result.copy(), expected)
            << scaling.sourceWidth << "x" << scaling.sourceHeight << " to " << scaling.destWidth
            << "x" << scaling.destHeight << " padding=" << scaling.padding
            << " simd=" << static_cast<int>(simd);
    }
}

TEST(NearestScaling, EqualsThePlainLoopForRandomSizes) {
    std::mt19937 random(4711);
    for (int round = 0; round < 2000; ++round) {
        const int limit = round % 4 == 0 ? 400 : 60;
        const Scaling scaling = {
            1 + static_cast<int>(random() % limit), 1 + static_cast<int>(random() % 12),
            1 + static_cast<int>(random() % limit), 1 + static_cast<int>(random() % 12),
            static_cast<int>(random() % 6)};
        ASSERT_NO_FATAL_FAILURE(expectPlainResult(scaling, random));
    }
}

TEST(NearestScaling, EqualsThePlainLoopForTheUsualScreens) {
    std::mt19937 random(5);
    for (const Scaling& scaling :
         {Scaling{1920, 1080, 1280, 720, 0}, Scaling{1920, 1080, 960, 540, 0},
          Scaling{1920, 1080, 640, 360, 0}, Scaling{2560, 1440, 1920, 1080, 0},
          Scaling{3840, 2160, 640, 360, 0}, Scaling{1366, 768, 1280, 718, 0},
          Scaling{1001, 601, 1000, 600, 0}, Scaling{1920, 1080, 100, 56, 0},
          Scaling{1920, 1080, 2, 2, 0}, Scaling{1920, 1080, 1920, 1080, 4},
          Scaling{320, 200, 1280, 720, 0}}) {
        ASSERT_NO_FATAL_FAILURE(expectPlainResult(scaling, random));
    }
}

TEST(NearestScaling, TakesColumn1From1AndColumn2From3For1920To1280) {
    std::vector<uint8_t> source(1920 * 3);
    for (size_t x = 0; x < 1920; ++x) {
        source[3 * x] = static_cast<uint8_t>(x);
        source[3 * x + 1] = static_cast<uint8_t>(x >> 8);
    }
    std::vector<uint8_t> result(1280 * 3);
    pelora::scaleRgb24Nearest(source.data(), 1920, 1, 1920 * 3, 1280, 1, result.data());
    const auto columnOf = [&](size_t x) { return result[3 * x] + 256 * result[3 * x + 1]; };
    EXPECT_EQ(columnOf(0), 0);
    EXPECT_EQ(columnOf(1), 1);
    EXPECT_EQ(columnOf(2), 3);
    for (size_t x = 0; x < 1280; ++x) {
        ASSERT_EQ(columnOf(x), static_cast<int>(x * 1920 / 1280));
    }
}

TEST(NearestScaling, TakesEverySecondPixelOfEverySecondRowForHalfTheSize) {
    const int side = 64;
    std::vector<uint8_t> source(size_t{3} * side * side);
    for (int i = 0; i < side * side; ++i) {
        source[3 * static_cast<size_t>(i)] = static_cast<uint8_t>(i % side);
        source[3 * static_cast<size_t>(i) + 1] = static_cast<uint8_t>(i / side);
    }
    std::vector<uint8_t> result(size_t{3} * side / 2 * side / 2);
    pelora::scaleRgb24Nearest(source.data(), side, side, side * 3, side / 2, side / 2,
                              result.data());
    for (int y = 0; y < side / 2; ++y) {
        for (int x = 0; x < side / 2; ++x) {
            const size_t at = 3 * static_cast<size_t>(y * side / 2 + x);
            ASSERT_EQ(result[at], 2 * x);
            ASSERT_EQ(result[at + 1], 2 * y);
        }
    }
}

TEST(NearestScaling, CopiesEqualSizes) {
    std::mt19937 random(1);
    for (int width = 1; width <= 40; ++width) {
        ASSERT_NO_FATAL_FAILURE(expectPlainResult({width, 5, width, 5, width % 4}, random));
    }
}

// The largest side whose products still fit 32 bits.
TEST(NearestScaling, ServesTheLargestSize) {
    std::mt19937 random(2);
    ASSERT_NO_FATAL_FAILURE(expectPlainResult({46340, 1, 46339, 1, 0}, random));
    ASSERT_NO_FATAL_FAILURE(expectPlainResult({46340, 2, 7, 2, 0}, random));
    ASSERT_NO_FATAL_FAILURE(expectPlainResult({1, 46340, 1, 46339, 0}, random));
}

}  // namespace

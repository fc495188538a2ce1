// The size of RGB24 buffers and the black test.
#include "pixels/rgb24.h"

#include <gtest/gtest.h>
#include <random>

namespace {

using pelora::resizeRgb24;
using pelora::rgb24IsMostlyBlack;

TEST(Rgb24Buffer, HasTheExactSizeAndSpareCapacity) {
    std::vector<uint8_t> rgb;
    resizeRgb24(rgb, 7, 5);
    EXPECT_EQ(rgb.size(), 7u * 5 * 3);
    EXPECT_GE(rgb.capacity(), 7u * 5 * 3 + pelora::kRgb24SlackBytes);
}

TEST(Rgb24Buffer, KeepsItsMemoryWhenTheSizeStays) {
    std::vector<uint8_t> rgb;
    resizeRgb24(rgb, 64, 32);
    const uint8_t* before = rgb.data();
    resizeRgb24(rgb, 64, 32);
    resizeRgb24(rgb, 32, 32);
    resizeRgb24(rgb, 64, 32);
    EXPECT_EQ(rgb.data(), before);
    EXPECT_GE(rgb.capacity(), rgb.size() + pelora::kRgb24SlackBytes);
}

TEST(Rgb24Buffer, GrowsWithItsSpareCapacity) {
    std::vector<uint8_t> rgb(64 * 32 * 3);
    resizeRgb24(rgb, 64, 32);
    EXPECT_EQ(rgb.size(), 64u * 32 * 3);
    EXPECT_GE(rgb.capacity(), rgb.size() + pelora::kRgb24SlackBytes);
}

TEST(Rgb24Buffer, IsEmptyForASizeWithoutPixels) {
    std::vector<uint8_t> rgb(10);
    resizeRgb24(rgb, 0, 5);
    EXPECT_TRUE(rgb.empty());
    resizeRgb24(rgb, 5, -1);
    EXPECT_TRUE(rgb.empty());
}

TEST(BlackTest, TakesAnEmptyBufferForBlack) {
    EXPECT_TRUE(rgb24IsMostlyBlack({}));
}

TEST(BlackTest, LooksAtEveryByteBelow2048) {
    std::vector<uint8_t> rgb(2047);
    EXPECT_TRUE(rgb24IsMostlyBlack(rgb));
    for (size_t at = 0; at < rgb.size(); ++at) {
        rgb[at] = 1;
        EXPECT_FALSE(rgb24IsMostlyBlack(rgb)) << at;
        rgb[at] = 0;
    }
}

TEST(BlackTest, LooksAtEveryByteOf2048) {
    std::vector<uint8_t> rgb(2048);
    rgb[2047] = 1;
    EXPECT_FALSE(rgb24IsMostlyBlack(rgb));
    rgb[2047] = 0;
    rgb[1] = 1;
    EXPECT_FALSE(rgb24IsMostlyBlack(rgb));
}

TEST(BlackTest, LooksAtEveryByteOf4095) {
    std::vector<uint8_t> rgb(4095);
    rgb[4093] = 1;
    EXPECT_FALSE(rgb24IsMostlyBlack(rgb));
}

TEST(BlackTest, MissesAnOddOffsetOf4096Bytes) {
    std::vector<uint8_t> rgb(4096);
    for (size_t odd = 1; odd < rgb.size(); odd += 2) {
        rgb[odd] = 255;
    }
    EXPECT_TRUE(rgb24IsMostlyBlack(rgb));
    rgb[4094] = 1;
    EXPECT_FALSE(rgb24IsMostlyBlack(rgb));
}

TEST(BlackTest, HasNoThresholdOfBrightness) {
    std::vector<uint8_t> rgb(1280 * 720 * 3);
    rgb[0] = 1;
    EXPECT_FALSE(rgb24IsMostlyBlack(rgb));
}

// 1280 x 720 x 3 / 2048 is 1350, a multiple of 3, so only one channel is ever looked at.
TEST(BlackTest, SeesNoGreenOrBlueAt1280x720) {
    std::vector<uint8_t> rgb(1280 * 720 * 3);
    for (size_t pixel = 0; pixel < rgb.size(); pixel += 3) {
        rgb[pixel + 1] = 255;
        rgb[pixel + 2] = 255;
    }
    EXPECT_TRUE(rgb24IsMostlyBlack(rgb));
}

TEST(BlackTest, SaysTheSameOfPackedPixelsAsOfWhatTheyBecome) {
    std::mt19937 random(7);
    const pelora::ColorMasks masks[] = {{0xFF0000, 0xFF00, 0xFF}, {0xF800, 0x07E0, 0x001F}};
    for (int round = 0; round < 2000; ++round) {
        const int pixelBytes = round % 2 == 0 ? 4 : 2;
        const int width = 1 + static_cast<int>(random() % 60);
        const int height = 1 + static_cast<int>(random() % 60);
        const int stride = width * pixelBytes + static_cast<int>(random() % 9);
        std::vector<uint8_t> pixels(static_cast<size_t>(stride) * static_cast<size_t>(height));
        // One or two bytes that are not 0: seen or not, by where they lie.
        for (unsigned count = random() % 3; count > 0; --count) {
            pixels[random() % pixels.size()] = static_cast<uint8_t>(1U << random() % 8);
        }
        std::vector<uint8_t> rgb;
        resizeRgb24(rgb, width, height);
        const auto& mask = masks[pixelBytes == 4 ? 0 : 1];
        pelora::convertMaskedToRgb24(pixels.data(), stride, width, height, pixelBytes, mask,
                                     rgb.data());
        ASSERT_EQ(
            pelora::maskedIsMostlyBlack(pixels.data(), stride, width, height, pixelBytes, mask),
            rgb24IsMostlyBlack(rgb))
            << width << "x" << height << "x" << pixelBytes;
    }
}

}  // namespace

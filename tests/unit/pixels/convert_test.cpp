// Conversion to RGB24 against the plain loop that defines it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "exact_buffer.h"
#include "pixels/kernels.h"
#include "simd_levels.h"

namespace {

using pelora::ByteOrder;
using pelora::ColorMasks;
using pelora::kernels::Simd;
using pelora_test::ExactBuffer;
using pelora_test::simdLevels;

struct Picture {
    int width;
    int height;
    int pixelBytes;
    ptrdiff_t strideBytes;

    // Up to the last pixel of the last row and not a byte more.
    size_t sourceBytes() const {
        return static_cast<size_t>((height - 1) * strideBytes + width * pixelBytes);
    }
    size_t rgbBytes() const { return static_cast<size_t>(width) * height * 3; }
};

uint64_t pixelAt(const uint8_t* source, int pixelBytes) {
    uint64_t pixel = 0;
    for (int i = pixelBytes - 1; i >= 0; --i) {
        pixel = pixel * 256 + source[i];
    }
    return pixel;
}

// The definition.
std::vector<uint8_t> plainConversion(const uint8_t* source,
                                     const Picture& picture,
                                     const ColorMasks& masks) {
    std::vector<uint8_t> rgb;
    for (int r = 0; r < picture.height; ++r) {
        for (int c = 0; c < picture.width; ++c) {
            const uint64_t pixel = pixelAt(
                source + r * picture.strideBytes + c * picture.pixelBytes, picture.pixelBytes);
            for (const uint64_t mask : {masks.red, masks.green, masks.blue}) {
                rgb.push_back(static_cast<uint8_t>((pixel & mask) >> std::countr_zero(mask)));
            }
        }
    }
    return rgb;
}

// Converts with every instruction set and compares.
void expectPlainResult(const ExactBuffer& source, const Picture& picture, const ColorMasks& masks) {
    const std::vector<uint8_t> expected = plainConversion(source.data(), picture, masks);
    for (const Simd simd : simdLevels()) {
        ExactBuffer rgb(picture.rgbBytes());
        pelora::kernels::convertMasked(simd, source.data(), picture.strideBytes, picture.width,
                                       picture.height, picture.pixelBytes, masks, rgb.data());
        ASSERT_EQ(rgb.copy(), expected)
            << picture.width << "x" << picture.height << " pixelBytes=" << picture.pixelBytes
            << " stride=" << picture.strideBytes << std::hex << " masks=" << masks.red << ","
            << masks.green << "," << masks.blue << " simd=" << static_cast<int>(simd);
    }
}

uint64_t randomMask(std::mt19937& random, int pixelBytes) {
    const int bits = 8 * pixelBytes;
    switch (random() % 4) {
        case 0:  // one whole byte
            return uint64_t{0xFF} << (8 * (random() % static_cast<unsigned>(pixelBytes)));
        case 1: {  // a run of bits, of 10-bit and wider components too
            const unsigned width = 1 + random() % 12;
            return ((uint64_t{1} << width) - 1) << (random() % static_cast<unsigned>(bits));
        }
        case 2:  // any bits of the pixel
            return (random() & ((uint64_t{1} << bits) - 1)) | 1U << (random() % 8);
        default:  // bits above the pixel
            return (uint64_t{random()} << (random() % 33)) | uint64_t{1} << 63;
    }
}

TEST(MaskedConversion, EqualsThePlainLoopForRandomMasksSizesAndStrides) {
    std::mt19937 random(20240917);
    for (int round = 0; round < 3000; ++round) {
        Picture picture{};
        picture.width = 1 + static_cast<int>(random() % (round % 10 == 0 ? 300 : 70));
        picture.height = 1 + static_cast<int>(random() % 4);
        picture.pixelBytes = 2 + static_cast<int>(random() % 3);
        const int padding = round % 3 == 0 ? 0 : static_cast<int>(random() % 9);
        picture.strideBytes = picture.width * picture.pixelBytes + padding;
        ExactBuffer source(picture.sourceBytes());
        source.randomise(random);
        const ColorMasks masks = {randomMask(random, picture.pixelBytes),
                                  randomMask(random, picture.pixelBytes),
                                  randomMask(random, picture.pixelBytes)};
        ASSERT_NO_FATAL_FAILURE(expectPlainResult(source, picture, masks));
    }
}

TEST(MaskedConversion, EqualsThePlainLoopForTheUsualVisualsAtEveryWidth) {
    struct Visual {
        int pixelBytes;
        ColorMasks masks;
    };
    const Visual visuals[] = {
        {4, {0xFF0000, 0x00FF00, 0x0000FF}},
        {4, {0x0000FF, 0x00FF00, 0xFF0000}},
        {4, {0xFF000000, 0x00FF0000, 0x0000FF00}},
        {4, {0x3FF00000, 0x000FFC00, 0x000003FF}},
        {3, {0xFF0000, 0x00FF00, 0x0000FF}},
        {3, {0x0000FF, 0x00FF00, 0xFF0000}},
        {2, {0xF800, 0x07E0, 0x001F}},
        {2, {0x7C00, 0x03E0, 0x001F}},
    };
    std::mt19937 random(7);
    for (const Visual& visual : visuals) {
        for (int width = 1; width <= 100; ++width) {
            const Picture picture{width, 2, visual.pixelBytes,
                                  width * visual.pixelBytes + width % 3};
            ExactBuffer source(picture.sourceBytes());
            source.randomise(random);
            ASSERT_NO_FATAL_FAILURE(expectPlainResult(source, picture, visual.masks));
        }
    }
}

TEST(MaskedConversion, KeepsTheSmallValuesOf565White) {
    const std::vector<uint8_t> source(2 * 40, 0xFF);
    std::vector<uint8_t> rgb(3 * 40);
    pelora::convertMaskedToRgb24(source.data(), 80, 40, 1, 2, {0xF800, 0x07E0, 0x001F}, rgb.data());
    for (size_t pixel = 0; pixel < 40; ++pixel) {
        EXPECT_EQ(rgb[3 * pixel], 31);
        EXPECT_EQ(rgb[3 * pixel + 1], 63);
        EXPECT_EQ(rgb[3 * pixel + 2], 31);
    }
}

TEST(MaskedConversion, KeepsTheLow8BitsOfA10BitComponent) {
    // Red 0x2FE, green 0x101, blue 0x0FF.
    const uint32_t pixel = 0x2FEU << 20 | 0x101U << 10 | 0x0FFU;
    uint8_t source[4];
    for (int i = 0; i < 4; ++i) {
        source[i] = static_cast<uint8_t>(pixel >> (8 * i));
    }
    uint8_t rgb[3] = {};
    pelora::convertMaskedToRgb24(source, 4, 1, 1, 4, {0x3FF00000, 0xFFC00, 0x3FF}, rgb);
    EXPECT_EQ(rgb[0], 0xFE);
    EXPECT_EQ(rgb[1], 0x01);
    EXPECT_EQ(rgb[2], 0xFF);
}

TEST(MaskedConversion, WritesNothingBehindTheLastPixel) {
    for (int width = 1; width <= 80; ++width) {
        const auto pixels = static_cast<size_t>(width);
        const std::vector<uint8_t> source(4 * pixels, 0x11);
        std::vector<uint8_t> rgb(3 * pixels + 64, 0xEE);
        pelora::convertMaskedToRgb24(source.data(), static_cast<ptrdiff_t>(source.size()), width, 1,
                                     4, {0xFF0000, 0xFF00, 0xFF}, rgb.data());
        EXPECT_TRUE(std::all_of(rgb.begin() + 3 * width, rgb.end(), [](uint8_t byte) {
            return byte == 0xEE;
        })) << width;
    }
}

TEST(ByteConversion, EqualsThePlainLoopForEveryOrder) {
    std::mt19937 random(99);
    for (const int pixelBytes : {3, 4}) {
        for (int combination = 0; combination < 64; ++combination) {
            const ByteOrder order = {pixelBytes, combination % 4, combination / 4 % 4,
                                     combination / 16};
            if (std::max({order.red, order.green, order.blue}) >= pixelBytes) {
                continue;
            }
            for (const int width : {1, 5, 16, 17, 18, 19, 31, 32, 33, 50, 97}) {
                const Picture picture{width, 3, pixelBytes, width * pixelBytes + combination % 5};
                ExactBuffer source(picture.sourceBytes());
                source.randomise(random);
                const std::vector<uint8_t> expected = plainConversion(
                    source.data(), picture,
                    {uint64_t{0xFF} << (8 * order.red), uint64_t{0xFF} << (8 * order.green),
                     uint64_t{0xFF} << (8 * order.blue)});
                for (const Simd simd : simdLevels()) {
                    ExactBuffer rgb(picture.rgbBytes());
                    pelora::kernels::convertBytes(simd, source.data(), picture.strideBytes, width,
                                                  3, order, rgb.data());
                    ASSERT_EQ(rgb.copy(), expected) << "width=" << width;
                }
            }
        }
    }
}

TEST(ByteConversion, TakesBlueGreenRedFromBytes210) {
    const uint8_t source[] = {10, 20, 30, 99, 40, 50, 60, 99};
    uint8_t rgb[6] = {};
    pelora::convertBytesToRgb24(source, 8, 2, 1, {4, 2, 1, 0}, rgb);
    const uint8_t expected[] = {30, 20, 10, 60, 50, 40};
    EXPECT_EQ(std::memcmp(rgb, expected, sizeof(expected)), 0);
}

TEST(ByteConversion, CopiesPixelsThatAreRgbAlready) {
    const uint8_t source[] = {1, 2, 3, 4, 5, 6, 77, 7, 8, 9, 10, 11, 12};
    uint8_t rgb[12] = {};
    pelora::convertBytesToRgb24(source, 7, 2, 2, {3, 0, 1, 2}, rgb);
    const uint8_t expected[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(std::memcmp(rgb, expected, sizeof(expected)), 0);
}

}  // namespace

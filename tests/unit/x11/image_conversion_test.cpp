// Masks, depths and strides of images that no server made.
#include "x11/image_conversion.h"

#include <gtest/gtest.h>

#include "rig/expect_message.h"
#include "x11/x11_handles.h"

namespace pelora {
namespace {

using rig::messageOf;

// An image over `pixels`; rows are `strideBytes` apart.
XImage imageOver(std::vector<uint8_t>& pixels,
                 int width,
                 int height,
                 int bitsPerPixel,
                 int strideBytes,
                 const ColorMasks& masks = {}) {
    XImage image{};
    image.width = width;
    image.height = height;
    image.data = reinterpret_cast<char*>(pixels.data());
    image.bits_per_pixel = bitsPerPixel;
    image.bytes_per_line = strideBytes;
    image.red_mask = masks.red;
    image.green_mask = masks.green;
    image.blue_mask = masks.blue;
    return image;
}

std::vector<uint8_t> converted(XImage image) {
    std::vector<uint8_t> rgb;
    int rowStride = 0;
    x11ConvertXImageToRgb24(nullptr, &image, image.width, image.height, rgb, rowStride);
    EXPECT_EQ(rowStride, image.width * 3);
    EXPECT_GE(rgb.capacity(), rgb.size() + kRgb24SlackBytes);
    return rgb;
}

std::string refusal(XImage* image, int width, int height) {
    return messageOf([&] {
        std::vector<uint8_t> rgb;
        int rowStride = 0;
        x11ConvertXImageToRgb24(nullptr, image, width, height, rgb, rowStride);
    });
}

TEST(RgbMasks, AreTheImagesOwnWhenAllThreeAreSet) {
    XImage image{};
    image.bits_per_pixel = 32;
    image.red_mask = 0xFF;
    image.green_mask = 0xFF00;
    image.blue_mask = 0xFF0000;
    const ColorMasks masks = x11ResolveRgbMasks(nullptr, &image);
    EXPECT_EQ(masks.red, 0xFFU);
    EXPECT_EQ(masks.blue, 0xFF0000U);
}

TEST(RgbMasks, FollowTheDepthWithoutOwnOnes) {
    XImage image{};
    image.red_mask = 0xFF;  // the other two are missing
    for (const int bitsPerPixel : {32, 24}) {
        image.bits_per_pixel = bitsPerPixel;
        const ColorMasks masks = x11ResolveRgbMasks(nullptr, &image);
        EXPECT_EQ(masks.red, 0xFF0000U);
        EXPECT_EQ(masks.green, 0x00FF00U);
        EXPECT_EQ(masks.blue, 0x0000FFU);
    }
    image.bits_per_pixel = 16;
    const ColorMasks masks = x11ResolveRgbMasks(nullptr, &image);
    EXPECT_EQ(masks.red, 0xF800U);
    EXPECT_EQ(masks.green, 0x07E0U);
    EXPECT_EQ(masks.blue, 0x001FU);
}

TEST(RgbMasks, CantBeGuessedForOtherDepths) {
    XImage image{};
    image.bits_per_pixel = 8;
    EXPECT_EQ(messageOf([&] { x11ResolveRgbMasks(nullptr, &image); }),
              "x11ResolveRgbMasks could not resolve color masks for XImage bits_per_pixel=8");
    EXPECT_EQ(messageOf([] { x11ResolveRgbMasks(nullptr, nullptr); }),
              "x11ResolveRgbMasks requires image");
}

TEST(ImageConversion, RefusesBadArgumentsInOrder) {
    std::vector<uint8_t> pixels(64);
    XImage image = imageOver(pixels, 4, 4, 32, 16);
    EXPECT_EQ(refusal(nullptr, 0, 0), "x11ConvertXImageToRgb24 requires image");
    EXPECT_EQ(refusal(&image, 0, 0), "x11ConvertXImageToRgb24 requires width > 0");
    EXPECT_EQ(refusal(&image, 4, 0), "x11ConvertXImageToRgb24 requires height > 0");
    for (const int bitsPerPixel : {1, 4, 8, 15, 48}) {
        image.bits_per_pixel = bitsPerPixel;
        EXPECT_EQ(refusal(&image, 4, 4), "unsupported XImage bits_per_pixel for capture");
    }
}

TEST(ImageConversion, NeverReadsBehindTheImage) {
    std::vector<uint8_t> pixels(64);
    XImage image = imageOver(pixels, 4, 4, 32, 16);
    const std::string expected = "x11ConvertXImageToRgb24 requires an image of at least that size";
    EXPECT_EQ(refusal(&image, 5, 4), expected);
    EXPECT_EQ(refusal(&image, 4, 5), expected);
    image.data = nullptr;
    EXPECT_EQ(refusal(&image, 4, 4), expected);
}

TEST(ImageConversion, Reads32BitPixelsWithPaddedRows) {
    std::vector<uint8_t> pixels = {3, 2, 1, 9, 6,  5,  4,  9, 0xEE, 0xEE, 0xEE, 0xEE,
                                   9, 8, 7, 9, 12, 11, 10, 9, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(converted(imageOver(pixels, 2, 2, 32, 12)),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(ImageConversion, Reads24BitPixelsAtOddStrides) {
    std::vector<uint8_t> pixels = {3, 2, 1, 0xEE, 6, 5, 4};
    EXPECT_EQ(converted(imageOver(pixels, 1, 2, 24, 4)), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(ImageConversion, FollowsTheMasks) {
    std::vector<uint8_t> pixels = {1, 2, 3, 4};
    EXPECT_EQ(converted(imageOver(pixels, 1, 1, 32, 4, {0xFF, 0xFF00, 0xFF0000})),
              (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(converted(imageOver(pixels, 1, 1, 32, 4, {0xFF000000, 0xFF00, 0xFF})),
              (std::vector<uint8_t>{4, 2, 1}));
}

TEST(ImageConversion, DoesntRescaleSixteenBitPixels) {
    std::vector<uint8_t> pixels = {0xFF, 0xFF, 0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00};
    EXPECT_EQ(converted(imageOver(pixels, 4, 1, 16, 8)),
              (std::vector<uint8_t>{31, 63, 31, 31, 0, 0, 0, 63, 0, 0, 0, 31}));
}

TEST(ImageConversion, KeepsTheLowEightBitsOfWiderComponents) {
    // Ten bits a component: 0x3FF, 0x101 and 0x0FE.
    const uint32_t pixel = 0x3FFU << 20 | 0x101U << 10 | 0x0FEU;
    std::vector<uint8_t> pixels = {static_cast<uint8_t>(pixel), static_cast<uint8_t>(pixel >> 8),
                                   static_cast<uint8_t>(pixel >> 16),
                                   static_cast<uint8_t>(pixel >> 24)};
    EXPECT_EQ(converted(imageOver(pixels, 1, 1, 32, 4, {0x3FF00000, 0xFFC00, 0x3FF})),
              (std::vector<uint8_t>{0xFF, 0x01, 0xFE}));
}

TEST(ImageConversion, DoesntConsultTheByteOrderNorTheOffset) {
    std::vector<uint8_t> pixels = {3, 2, 1, 9};
    XImage image = imageOver(pixels, 1, 1, 32, 4);
    image.byte_order = MSBFirst;
    image.xoffset = 1;
    EXPECT_EQ(converted(image), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(PlainGrab, RefusesBadArgumentsInOrder) {
    EXPECT_EQ(messageOf([] { x11TryGetImage(nullptr, 0, 0, 0, 0, 0); }),
              "x11TryGetImage requires display");
}

}  // namespace
}  // namespace pelora

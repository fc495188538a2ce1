// The pointer in a picture, against the plain way: drawn first, pixel by pixel, and scaled then.
#include "pixels/pointer.h"

#include <gtest/gtest.h>
#include <cmath>
#include <random>

#include "exact_buffer.h"

namespace {

using pelora::drawPointer;
using pelora::PointerImage;
using pelora_test::ExactBuffer;

PointerImage imageOf(int width, int height, int hotX, int hotY, std::mt19937& random) {
    PointerImage image{width, height, hotX, hotY, {}};
    for (int i = 0; i < width * height; ++i) {
        switch (random() % 4) {
            case 0:
                image.argb.push_back(0);
                break;
            case 1:
                image.argb.push_back(0xff000000U | static_cast<uint32_t>(random()));
                break;
            default:  // colours beyond their alpha too
                image.argb.push_back(static_cast<uint32_t>(random()));
        }
    }
    return image;
}

uint8_t over(uint32_t color, uint32_t alpha, uint8_t below) {
    const double sum = color + std::round(below * (255.0 - alpha) / 255.0);
    return static_cast<uint8_t>(std::min(255.0, sum));
}

void drawPlainly(const PointerImage& image, int x, int y, int width, int height, uint8_t* rgb) {
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const int imageX = column - (x - image.hotX);
            const int imageY = row - (y - image.hotY);
            if (imageX < 0 || imageY < 0 || imageX >= image.width || imageY >= image.height) {
                continue;
            }
            const uint32_t argb = image.argb[static_cast<size_t>(imageY * image.width + imageX)];
            uint8_t* pixel = rgb + 3 * (row * width + column);
            for (int channel = 0; channel < 3; ++channel) {
                pixel[channel] = over(argb >> (16 - 8 * channel) & 255, argb >> 24, pixel[channel]);
            }
        }
    }
}

TEST(Pointer, IsDrawnAsIfBeforeTheScaling) {
    std::mt19937 random(5);
    const auto between = [&](int least, int most) {
        return least + static_cast<int>(random() % static_cast<unsigned>(most - least + 1));
    };
    for (int round = 0; round < 1500; ++round) {
        const int sourceWidth = between(1, 60);
        const int sourceHeight = between(1, 60);
        const int width = round % 3 == 0 ? sourceWidth : between(1, sourceWidth);
        const int height = round % 3 == 0 ? sourceHeight : between(1, sourceHeight);
        const int padding = between(0, 5);
        const PointerImage image =
            imageOf(between(0, 20), between(0, 20), between(0, 19), between(0, 19), random);
        const int x = between(-25, 85);
        const int y = between(-25, 85);

        ExactBuffer source(static_cast<size_t>(sourceWidth * sourceHeight * 3));
        source.randomise(random);
        const auto scaled = [&](const ExactBuffer& from, int strideBytes, ExactBuffer& to) {
            for (int row = 0; row < height; ++row) {
                for (int column = 0; column < width; ++column) {
                    const int sourceRow = row * sourceHeight / height;
                    const int sourceColumn = column * sourceWidth / width;
                    std::copy_n(from.data() + 3 * (sourceRow * sourceWidth + sourceColumn), 3,
                                to.data() + row * strideBytes + 3 * column);
                }
            }
        };
        const int strideBytes = width * 3 + padding;
        ExactBuffer drawn(static_cast<size_t>((height - 1) * strideBytes + width * 3));
        scaled(source, strideBytes, drawn);
        drawPointer(image, x, y,
                    {drawn.data(), strideBytes, width, height, sourceWidth, sourceHeight});

        drawPlainly(image, x, y, sourceWidth, sourceHeight, source.data());
        ExactBuffer expected(drawn.size());
        scaled(source, strideBytes, expected);
        ASSERT_EQ(drawn.copy(), expected.copy())
            << sourceWidth << "x" << sourceHeight << " to " << width << "x" << height << ", "
            << image.width << "x" << image.height << " at " << x << "," << y;
    }
}

TEST(Pointer, FarAwayLeavesThePictureAlone) {
    std::mt19937 random(6);
    const PointerImage image = imageOf(20, 20, 3, 4, random);
    ExactBuffer picture(30);
    const std::vector<uint8_t> before = picture.copy();
    constexpr int kFar = 2'147'483'647;
    for (const int x : {-kFar - 1, kFar}) {
        for (const int y : {-kFar - 1, kFar}) {
            drawPointer(image, x, y, {picture.data(), 15, 5, 2, 46340, 46340});
            drawPointer(image, 2, y, {picture.data(), 15, 5, 2, 5, 2});
            drawPointer(image, x, 1, {picture.data(), 15, 5, 2, 5, 2});
        }
    }
    EXPECT_EQ(picture.copy(), before);
}

}  // namespace

#include "wayland/frame_converter.h"

#include <gtest/gtest.h>
#include <spa/param/video/raw.h>
#include <array>
#include <limits>

namespace pelora {
namespace {

constexpr std::array<uint32_t, 6> kFormats = {SPA_VIDEO_FORMAT_RGB,  SPA_VIDEO_FORMAT_BGR,
                                              SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_BGRA,
                                              SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_BGRx};

// A pixel's colour, different for every place.
std::array<uint8_t, 3> colorAt(int x, int y) {
    return {static_cast<uint8_t>(10 + x * 7), static_cast<uint8_t>(100 + y * 5),
            static_cast<uint8_t>(200 + x - y)};
}

struct Picture {
    std::vector<uint8_t> bytes;  // exactly as long as the picture needs
    VideoPlane plane;
};

Picture draw(uint32_t format, int width, int height, int strideBytes, uint32_t offsetBytes) {
    const bool swapped = format == SPA_VIDEO_FORMAT_BGR || format == SPA_VIDEO_FORMAT_BGRA ||
                         format == SPA_VIDEO_FORMAT_BGRx;
    const int pixelBytes = format == SPA_VIDEO_FORMAT_RGB || format == SPA_VIDEO_FORMAT_BGR ? 3 : 4;
    Picture picture;
    picture.bytes.assign(offsetBytes + static_cast<size_t>(strideBytes) * (height - 1) +
                             static_cast<size_t>(width) * pixelBytes,
                         0xee);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto color = colorAt(x, y);
            uint8_t* pixel = &picture.bytes[offsetBytes + static_cast<size_t>(y) * strideBytes +
                                            static_cast<size_t>(x) * pixelBytes];
            pixel[0] = color[swapped ? 2 : 0];
            pixel[1] = color[1];
            pixel[2] = color[swapped ? 0 : 2];
        }
    }
    picture.plane = {picture.bytes.data(), picture.bytes.size(), offsetBytes, strideBytes};
    return picture;
}

void expectColors(const std::vector<uint8_t>& rgb, int width, int height) {
    ASSERT_EQ(rgb.size(), static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t at = (static_cast<size_t>(y) * width + x) * 3;
            const std::array<uint8_t, 3> got = {rgb[at], rgb[at + 1], rgb[at + 2]};
            ASSERT_EQ(got, colorAt(x, y)) << x << "," << y;
        }
    }
}

TEST(FrameConverter, GivesExactColorsForEveryFormatSizeStrideAndOffset) {
    for (const uint32_t format : kFormats) {
        for (const auto& [width, height] : {std::pair(1, 1), {17, 5}, {33, 3}, {64, 48}}) {
            const int rowBytes = width * videoByteOrder(format).pixelBytes;
            for (const int padding : {0, 1, 13}) {
                for (const uint32_t offset : {0u, 4u, 129u}) {
                    const Picture picture = draw(format, width, height, rowBytes + padding, offset);
                    std::vector<uint8_t> rgb;
                    ASSERT_TRUE(convertVideoPlane(picture.plane, width, height, format, rgb));
                    expectColors(rgb, width, height);
                }
            }
        }
    }
}

// The largest screen that is offered to a compositor: a quarter of a gigabyte.
TEST(FrameConverter, ConvertsPicturesOf8192x8192) {
    constexpr int kSide = 8192;
    constexpr int kStrideBytes = kSide * 4 + 64;
    const Picture picture = draw(SPA_VIDEO_FORMAT_BGRx, kSide, kSide, kStrideBytes, 128);
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(convertVideoPlane(picture.plane, kSide, kSide, SPA_VIDEO_FORMAT_BGRx, rgb));
    ASSERT_EQ(rgb.size(), size_t{kSide} * kSide * 3);
    // Every row, and the columns around each edge and each end of a vector.
    for (int y = 0; y < kSide; ++y) {
        for (const int x : {0, 1, 15, 16, 4095, 4096, 8175, 8176, 8190, 8191}) {
            const size_t at = (static_cast<size_t>(y) * kSide + x) * 3;
            const std::array<uint8_t, 3> got = {rgb[at], rgb[at + 1], rgb[at + 2]};
            ASSERT_EQ(got, colorAt(x, y)) << x << "," << y;
        }
    }
    VideoPlane shorter = picture.plane;
    shorter.mappedBytes -= 1;
    EXPECT_FALSE(convertVideoPlane(shorter, kSide, kSide, SPA_VIDEO_FORMAT_BGRx, rgb));
}

TEST(FrameConverter, ReadsBottomUpPictures) {
    Picture picture = draw(SPA_VIDEO_FORMAT_BGRx, 8, 4, 32, 0);
    picture.plane.offsetBytes = 96;
    picture.plane.strideBytes = -32;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(convertVideoPlane(picture.plane, 8, 4, SPA_VIDEO_FORMAT_BGRx, rgb));
    EXPECT_EQ(rgb[1], colorAt(0, 3)[1]);
    EXPECT_EQ(rgb[3 * 8 * 3 + 1], colorAt(0, 0)[1]);
}

TEST(FrameConverter, CutsAnAreaOutOfEveryFormatAlsoBottomUp) {
    for (const uint32_t format : kFormats) {
        for (const bool bottomUp : {false, true}) {
            Picture picture = draw(format, 23, 17, 100, 8);
            const int top = 4;
            if (bottomUp) {
                picture.plane.offsetBytes += 16 * 100;
                picture.plane.strideBytes = -100;
            }
            std::vector<uint8_t> rgb;
            ASSERT_TRUE(convertVideoPlane(cropVideoPlane(picture.plane, {5, top, 18, 13}, format),
                                          18, 13, format, rgb));
            for (int y = 0; y < 13; ++y) {
                for (int x = 0; x < 18; ++x) {
                    const auto at = rgb.begin() + (y * 18 + x) * 3;
                    const int row = bottomUp ? 16 - top - y : top + y;
                    ASSERT_EQ((std::array<uint8_t, 3>{at[0], at[1], at[2]}), colorAt(5 + x, row));
                }
            }
        }
    }
}

TEST(FrameConverter, RefusesWhatLiesOutsideTheMemory) {
    const Picture picture = draw(SPA_VIDEO_FORMAT_BGRx, 16, 8, 64, 32);
    constexpr int32_t kMost = std::numeric_limits<int32_t>::max();
    constexpr int32_t kLeast = std::numeric_limits<int32_t>::min();
    struct Hostile {
        const char* what;
        size_t mapped;
        uint32_t offset;
        int32_t stride;
        int width;
        int height;
    };
    const size_t whole = picture.bytes.size();
    const Hostile cases[] = {
        {"one byte short", whole - 1, 32, 64, 16, 8},
        {"nothing mapped", 0, 32, 64, 16, 8},
        {"offset at the end", whole, static_cast<uint32_t>(whole), 64, 16, 8},
        {"offset beyond everything", whole, 0xffffffff, 64, 16, 8},
        {"offset that would wrap", whole, 0xffffffe0, 64, 16, 8},
        {"stride too long", whole, 32, 68, 16, 8},
        {"longest stride", whole, 0, kMost, 16, 8},
        {"most negative stride", whole, 32, kLeast, 16, 8},
        {"bottom up out of the front", whole, 32, -64, 16, 8},
        {"one more row", whole, 32, 64, 16, 9},
        {"one more pixel", whole, 32, 64, 17, 8},
        {"no width", whole, 32, 64, 0, 8},
        {"negative height", whole, 32, 64, 16, -8},
        {"sizes whose product overflows", whole, 0, 0, 46341, 46341},
        {"largest sizes", whole, 0, kMost, kMost, kMost},
    };
    for (const Hostile& hostile : cases) {
        const VideoPlane plane{picture.bytes.data(), hostile.mapped, hostile.offset,
                               hostile.stride};
        std::vector<uint8_t> rgb = {1, 2, 3};
        EXPECT_FALSE(
            convertVideoPlane(plane, hostile.width, hostile.height, SPA_VIDEO_FORMAT_BGRx, rgb))
            << hostile.what;
        EXPECT_EQ(rgb, (std::vector<uint8_t>{1, 2, 3})) << hostile.what;
    }
    std::vector<uint8_t> rgb;
    EXPECT_FALSE(convertVideoPlane({nullptr, whole, 0, 64}, 16, 8, SPA_VIDEO_FORMAT_BGRx, rgb));
}

TEST(FrameConverter, ReadsAnyOtherFormatAsThreeByteRgb) {
    const ByteOrder order = videoByteOrder(SPA_VIDEO_FORMAT_I420);
    EXPECT_EQ(order.pixelBytes, 3);
    EXPECT_EQ(order.red, 0);
    EXPECT_EQ(order.blue, 2);
}

}  // namespace
}  // namespace pelora

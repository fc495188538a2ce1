// Nearest neighbour with truncation, and the counting of black frames.
#include "x11/frame_scaling.h"

#include <gtest/gtest.h>

#include "pixels/rgb24.h"
#include "rig/environment.h"
#include "rig/expect_message.h"
#include "x11/black_frames.h"
#include "x11/image_conversion.h"
#include "x11/x11_handles.h"

namespace pelora {
namespace {

using rig::messageOf;

constexpr char kBlackOnWayland[] =
    "X11 capture returned black frames while WAYLAND_DISPLAY is set; the compositor desktop is not "
    "readable via X11. Use Wayland portal capture (remove PELORA_LINUX_SESSION=x11) or log into an "
    "Xorg session";
constexpr char kBlackViaComposite[] =
    "X11 capture returned black frames via XComposite; this desktop session may not support screen "
    "capture";
constexpr char kBlack[] =
    "X11 capture returned black frames (compositor-backed desktop). Use Wayland portal capture or "
    "an Xorg session with direct framebuffer access";

// Every pixel tells where it lies.
std::vector<uint8_t> coordinates(int width, int height, int strideBytes) {
    std::vector<uint8_t> pixels(static_cast<size_t>(strideBytes) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = &pixels[static_cast<size_t>(y * strideBytes + 3 * x)];
            pixel[0] = static_cast<uint8_t>(x);
            pixel[1] = static_cast<uint8_t>(y);
            pixel[2] = static_cast<uint8_t>((x >> 8) | ((y >> 8) << 4));
        }
    }
    return pixels;
}

void expectEveryPixelWhereItBelongs(
    int sourceWidth, int sourceHeight, int sourceStride, int destWidth, int destHeight) {
    const std::vector<uint8_t> source = coordinates(sourceWidth, sourceHeight, sourceStride);
    std::vector<uint8_t> scaled;
    int stride = 0;
    x11ScaleRgb24(source.data(), sourceWidth, sourceHeight, sourceStride, destWidth, destHeight,
                  scaled, stride);
    ASSERT_EQ(stride, destWidth * 3);
    ASSERT_EQ(scaled.size(), static_cast<size_t>(stride) * static_cast<size_t>(destHeight));
    EXPECT_GE(scaled.capacity(), scaled.size() + kRgb24SlackBytes);
    for (int y = 0; y < destHeight; ++y) {
        for (int x = 0; x < destWidth; ++x) {
            const int sourceX = x * sourceWidth / destWidth;
            const int sourceY = y * sourceHeight / destHeight;
            for (int channel = 0; channel < 3; ++channel) {
                ASSERT_EQ(
                    scaled[static_cast<size_t>(y * stride + 3 * x + channel)],
                    source[static_cast<size_t>(sourceY * sourceStride + 3 * sourceX + channel)])
                    << "at " << x << ", " << y;
            }
        }
    }
}

TEST(Scaling, TakesTheTruncatedSourceColumn) {
    const std::vector<uint8_t> source = coordinates(1920, 1080, 1920 * 3);
    std::vector<uint8_t> scaled;
    int stride = 0;
    x11ScaleRgb24(source.data(), 1920, 1080, 1920 * 3, 1280, 720, scaled, stride);
    EXPECT_EQ(scaled[0], 0);
    EXPECT_EQ(scaled[3], 1);
    EXPECT_EQ(scaled[6], 3);
    EXPECT_EQ(scaled[9], 4);
}

TEST(Scaling, PutsEveryPixelWhereItBelongs) {
    expectEveryPixelWhereItBelongs(1280, 720, 1280 * 3, 640, 360);
    expectEveryPixelWhereItBelongs(1001, 601, 1001 * 3, 1000, 600);
    expectEveryPixelWhereItBelongs(333, 77, 333 * 3 + 5, 100, 76);
    expectEveryPixelWhereItBelongs(3, 2, 9, 8, 6);
    expectEveryPixelWhereItBelongs(64, 48, 192, 64, 48);
    expectEveryPixelWhereItBelongs(1, 1, 3, 2, 2);
}

TEST(Scaling, RefusesBadArgumentsInOrder) {
    const auto refusal = [](int sourceWidth, int sourceHeight, int destWidth, int destHeight,
                            int stride) {
        return messageOf([&] {
            const std::vector<uint8_t> source(48);
            std::vector<uint8_t> scaled;
            int destStride = 0;
            x11ScaleRgb24(source.data(), sourceWidth, sourceHeight, stride, destWidth, destHeight,
                          scaled, destStride);
        });
    };
    EXPECT_EQ(refusal(0, 0, 0, 0, 0), "x11ScaleRgb24 requires sourceWidth > 0");
    EXPECT_EQ(refusal(4, 0, 0, 0, 0), "x11ScaleRgb24 requires sourceHeight > 0");
    EXPECT_EQ(refusal(4, 4, 0, 0, 0), "x11ScaleRgb24 requires destWidth > 0");
    EXPECT_EQ(refusal(4, 4, 2, 0, 0), "x11ScaleRgb24 requires destHeight > 0");
    EXPECT_EQ(refusal(4, 4, 2, 2, 0), "x11ScaleRgb24 requires sourceStrideBytes > 0");
}

TEST(Scaling, OfAnImageToNothingGivesAnEmptyFrame) {
    std::vector<uint8_t> pixels(64, 7);
    XImage image{};
    image.width = 4;
    image.height = 4;
    image.data = reinterpret_cast<char*>(pixels.data());
    image.bits_per_pixel = 32;
    image.bytes_per_line = 16;
    std::vector<uint8_t> frame = {1, 2, 3};
    std::vector<uint8_t> scratch;
    int stride = -1;
    x11ImageToScaledRgb24(nullptr, &image, 4, 4, 0, 2, scratch, frame, stride);
    EXPECT_TRUE(frame.empty());
    x11ImageToScaledRgb24(nullptr, &image, 4, 4, 2, 2, scratch, frame, stride);
    EXPECT_EQ(frame, std::vector<uint8_t>(12, 7));
    EXPECT_EQ(stride, 6);
    x11ImageToScaledRgb24(nullptr, &image, 4, 4, 4, 4, scratch, frame, stride);
    EXPECT_EQ(frame, std::vector<uint8_t>(48, 7));
}

TEST(BlackTest, LooksAtEveryByteOfSmallBuffers) {
    EXPECT_TRUE(x11RgbBufferIsMostlyBlack({}));
    std::vector<uint8_t> rgb(2047, 0);
    EXPECT_TRUE(x11RgbBufferIsMostlyBlack(rgb));
    rgb[2046] = 1;
    EXPECT_FALSE(x11RgbBufferIsMostlyBlack(rgb));
}

TEST(BlackTest, MissesWhatLiesBetweenItsSamples) {
    std::vector<uint8_t> rgb(4096, 0);
    rgb[1001] = 255;
    EXPECT_TRUE(x11RgbBufferIsMostlyBlack(rgb));
    rgb[1002] = 1;
    EXPECT_FALSE(x11RgbBufferIsMostlyBlack(rgb));
}

std::vector<uint8_t> black() {
    return std::vector<uint8_t>(300, 0);
}
std::vector<uint8_t> grey() {
    return std::vector<uint8_t>(300, 128);
}

TEST(BlackFrames, EndARecordingAtTheThirdInARow) {
    const rig::ScopedVariable noWayland("WAYLAND_DISPLAY", nullptr);
    int count = 0;
    validateCaptureNotBlack(black(), count, false);
    validateCaptureNotBlack(black(), count, false);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(messageOf([&] { validateCaptureNotBlack(black(), count, false); }), kBlack);
    EXPECT_EQ(messageOf([&] { validateCaptureNotBlack(black(), count, true); }),
              kBlackViaComposite);
}

TEST(BlackFrames, AreForgottenAtTheFirstOther) {
    const rig::ScopedVariable noWayland("WAYLAND_DISPLAY", nullptr);
    int count = 0;
    for (int round = 0; round < 4; ++round) {
        validateCaptureNotBlack(black(), count, true);
        validateCaptureNotBlack(black(), count, true);
        validateCaptureNotBlack(grey(), count, true);
        EXPECT_EQ(count, 0);
    }
}

TEST(BlackFrames, AreBlamedOnWaylandWhenItIsThere) {
    const rig::ScopedVariable wayland("WAYLAND_DISPLAY", "wayland-0");
    int count = 2;
    EXPECT_EQ(messageOf([&] { validateCaptureNotBlack(black(), count, true); }), kBlackOnWayland);
    const rig::ScopedVariable empty("WAYLAND_DISPLAY", "");
    EXPECT_EQ(messageOf([&] { validateCaptureNotBlack(black(), count, false); }), kBlack);
}

}  // namespace
}  // namespace pelora

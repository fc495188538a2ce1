#include "writer/raw_converter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "rig/camera_chart.h"

namespace pelora {
namespace {

using rig::Bytes;
using testing::ThrowsMessage;

constexpr int kColorTolerance = 4;

// One pixel of the chart as limited-range BT.601.
struct Yuv {
    uint8_t y, u, v;
};

Yuv yuvAt(int x, int width) {
    const rig::ChartColor color = rig::chartColor(std::min(x * rig::kChartBars / width, 7));
    const double luma = 0.299 * color.red + 0.587 * color.green + 0.114 * color.blue;
    const auto rounded = [](double value) { return static_cast<uint8_t>(std::lround(value)); };
    return {rounded(16 + luma * 219 / 255), rounded(128 + (color.blue - luma) / 1.772 * 224 / 255),
            rounded(128 + (color.red - luma) / 1.402 * 224 / 255)};
}

Bytes packedYuv(int width, int height, bool lumaFirst) {
    Bytes bytes;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Yuv even = yuvAt(x & ~1, width);
            const uint8_t chroma = x % 2 == 0 ? even.u : even.v;
            const uint8_t luma = yuvAt(x, width).y;
            bytes.push_back(lumaFirst ? luma : chroma);
            bytes.push_back(lumaFirst ? chroma : luma);
        }
    }
    return bytes;
}

Bytes lumaPlane(int width, int height) {
    Bytes bytes;
    for (int index = 0; index < width * height; ++index) {
        bytes.push_back(yuvAt(index % width, width).y);
    }
    return bytes;
}

Bytes planarYuv(int width, int height, bool uFirst) {
    Bytes bytes = lumaPlane(width, height);
    for (const bool u : {uFirst, !uFirst}) {
        for (int index = 0; index < width / 2 * (height / 2); ++index) {
            const Yuv pixel = yuvAt(index % (width / 2) * 2, width);
            bytes.push_back(u ? pixel.u : pixel.v);
        }
    }
    return bytes;
}

Bytes semiPlanarYuv(int width, int height, bool uFirst) {
    Bytes bytes = lumaPlane(width, height);
    for (int index = 0; index < width / 2 * (height / 2); ++index) {
        const Yuv pixel = yuvAt(index % (width / 2) * 2, width);
        bytes.push_back(uFirst ? pixel.u : pixel.v);
        bytes.push_back(uFirst ? pixel.v : pixel.u);
    }
    return bytes;
}

Bytes packedRgb(int width, int height, bool redFirst) {
    Bytes bytes = rig::chartRgb24(width, height);
    for (size_t at = 0; !redFirst && at < bytes.size(); at += 3) {
        std::swap(bytes[at], bytes[at + 2]);
    }
    return bytes;
}

Bytes chartIn(uint32_t pixelFormat, int width, int height) {
    switch (pixelFormat) {
        case V4L2_PIX_FMT_YUYV:
            return packedYuv(width, height, true);
        case V4L2_PIX_FMT_UYVY:
            return packedYuv(width, height, false);
        case V4L2_PIX_FMT_YUV420:
            return planarYuv(width, height, true);
        case V4L2_PIX_FMT_YVU420:
            return planarYuv(width, height, false);
        case V4L2_PIX_FMT_NV12:
            return semiPlanarYuv(width, height, true);
        case V4L2_PIX_FMT_NV21:
            return semiPlanarYuv(width, height, false);
        default:
            return packedRgb(width, height, pixelFormat == V4L2_PIX_FMT_RGB24);
    }
}

// Memory that ends where a page ends, with nothing readable behind it.
class PageEnd {
  public:
    explicit PageEnd(const Bytes& bytes) : count_(bytes.size()) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t pages = (bytes.size() + page - 1) / page;
        mapped_ = (pages + 1) * page;
        memory_ = static_cast<uint8_t*>(
            mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(memory_ + pages * page, page, PROT_NONE);
        begin_ = memory_ + pages * page - bytes.size();
        std::copy(bytes.begin(), bytes.end(), begin_);
    }
    ~PageEnd() { munmap(memory_, mapped_); }
    PageEnd(const PageEnd&) = delete;
    PageEnd& operator=(const PageEnd&) = delete;

    // Only sizes of whole pages begin at a page, as a real mapping does.
    CameraFrame frame() const { return {begin_, count_, count_}; }

  private:
    size_t count_;
    size_t mapped_ = 0;
    uint8_t* memory_ = nullptr;
    uint8_t* begin_ = nullptr;
};

class RawFormats : public testing::TestWithParam<uint32_t> {};

TEST_P(RawFormats, GiveTheChartsColours) {
    const Bytes chart = chartIn(GetParam(), 320, 240);
    RawConverter converter({320, 240, GetParam()});
    Bytes rgb;
    ASSERT_TRUE(converter.decode({chart.data(), chart.size(), chart.size()}, rgb));
    ASSERT_EQ(rgb.size(), 320U * 240U * 3U);
    EXPECT_LE(rig::chartError(rgb, 320, 240), kColorTolerance);
}

TEST_P(RawFormats, NeverReadBehindAMappingThatEndsWithThePicture) {
    // 128 x 64 pixels of 1.5, 2 and 3 bytes are whole pages.
    const PageEnd memory(chartIn(GetParam(), 128, 64));
    ASSERT_EQ(memory.frame().mappedBytes % static_cast<size_t>(sysconf(_SC_PAGESIZE)), 0U);
    RawConverter converter({128, 64, GetParam()});
    Bytes rgb;
    ASSERT_TRUE(converter.decode(memory.frame(), rgb));
    EXPECT_LE(rig::chartError(rgb, 128, 64), kColorTolerance);
}

TEST_P(RawFormats, RefuseAMappingThatIsTooSmall) {
    const Bytes chart = chartIn(GetParam(), 64, 48);
    RawConverter converter({64, 48, GetParam()});
    Bytes rgb;
    // What counts is what is mapped, not what the driver claims to have filled.
    EXPECT_THAT(
        [&] {
            converter.decode({chart.data(), chart.size(), chart.size() - 1}, rgb);
        },
        ThrowsMessage<std::runtime_error>("camera buffer is too small for its picture"));
}

TEST_P(RawFormats, DropAFrameThatTheDriverDidNotFill) {
    const Bytes chart = chartIn(GetParam(), 64, 48);
    RawConverter converter({64, 48, GetParam()});
    Bytes rgb;
    EXPECT_FALSE(converter.decode({chart.data(), chart.size() - 1, chart.size()}, rgb));
    EXPECT_FALSE(converter.decode({chart.data(), 10, chart.size()}, rgb));
    EXPECT_TRUE(converter.decode({chart.data(), chart.size(), chart.size()}, rgb));
    EXPECT_LE(rig::chartError(rgb, 64, 48), kColorTolerance);
}

TEST_P(RawFormats, LeaveOutTheLastColumnAndRowOfAnOddSize) {
    const bool packed = GetParam() == V4L2_PIX_FMT_RGB24 || GetParam() == V4L2_PIX_FMT_BGR24;
    // Only whole-byte pixels have a layout at an odd width that everybody agrees on; of the others
    // it matters that nothing behind the buffer is read.
    const Bytes chart = packed ? chartIn(GetParam(), 161, 121) : Bytes(161 * 121 * 2, 128);
    RawConverter converter({161, 121, GetParam()});
    Bytes rgb;
    ASSERT_TRUE(converter.decode({chart.data(), chart.size(), chart.size()}, rgb));
    ASSERT_EQ(rgb.size(), 160U * 120U * 3U);
    if (packed) {
        EXPECT_LE(rig::chartError(rgb, 160, 120), kColorTolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(All,
                         RawFormats,
                         testing::Values(V4L2_PIX_FMT_YUYV,
                                         V4L2_PIX_FMT_UYVY,
                                         V4L2_PIX_FMT_YUV420,
                                         V4L2_PIX_FMT_YVU420,
                                         V4L2_PIX_FMT_NV12,
                                         V4L2_PIX_FMT_NV21,
                                         V4L2_PIX_FMT_RGB24,
                                         V4L2_PIX_FMT_BGR24));

TEST(RawConverter, RefusesAFormatOutsideItsTable) {
    EXPECT_FALSE(RawConverter::supports(V4L2_PIX_FMT_MJPEG));
    EXPECT_THAT(
        [] {
            RawConverter({64, 48, V4L2_PIX_FMT_GREY});
        },
        ThrowsMessage<std::runtime_error>("camera raw plane layout not implemented for GREY"));
}

}  // namespace
}  // namespace pelora

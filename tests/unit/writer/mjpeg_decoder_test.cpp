#include "writer/mjpeg_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include "rig/camera_chart.h"
#include "rig/environment.h"

namespace pelora {
namespace {

using rig::Bytes;
using testing::HasSubstr;

constexpr int kColorTolerance = 6;

CameraFrame frameOf(const Bytes& jpeg) {
    return {jpeg.data(), jpeg.size(), jpeg.size()};
}

CameraFormat formatOf(int width, int height) {
    return {width, height, V4L2_PIX_FMT_MJPEG};
}

class MjpegSubsampling : public testing::TestWithParam<const char*> {};

TEST_P(MjpegSubsampling, GivesTheChartsColours) {
    MjpegDecoder decoder(formatOf(320, 240));
    Bytes rgb;
    ASSERT_TRUE(decoder.decode(frameOf(rig::chartJpeg(320, 240, GetParam())), rgb));
    ASSERT_EQ(rgb.size(), 320U * 240U * 3U);
    EXPECT_LE(rig::chartError(rgb, 320, 240), kColorTolerance);
}

INSTANTIATE_TEST_SUITE_P(All, MjpegSubsampling, testing::Values("420", "422", "444"));

TEST(MjpegDecoder, KnowsTheHuffmanTablesThatAFrameLeavesOut) {
    const Bytes whole = rig::chartJpeg(320, 240, "422");
    const Bytes stripped = rig::withoutHuffmanTables(whole);
    ASSERT_LT(stripped.size(), whole.size());
    MjpegDecoder decoder(formatOf(320, 240));
    Bytes rgb;
    ASSERT_TRUE(decoder.decode(frameOf(stripped), rgb));
    EXPECT_LE(rig::chartError(rgb, 320, 240), kColorTolerance);
}

TEST(MjpegDecoder, DropsGarbageWithALineAndDecodesTheNextFrame) {
    const rig::ScopedVariable debug("PELORA_LINUX_DEBUG", "1");
    MjpegDecoder decoder(formatOf(320, 240));
    Bytes rgb;
    const Bytes jpeg = rig::chartJpeg(320, 240, "422");
    ASSERT_TRUE(decoder.decode(frameOf(jpeg), rgb));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(decoder.decode(frameOf(Bytes(5000, 0x5A)), rgb));
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("[pelora-linux] V4l2CameraRecorder: dropped an undecodable MJPEG frame: "
                          "bytes=5000 error="));
    EXPECT_TRUE(decoder.decode(frameOf(jpeg), rgb));
    EXPECT_LE(rig::chartError(rgb, 320, 240), kColorTolerance);
}

TEST(MjpegDecoder, SurvivesAFrameCutAtEveryLength) {
    MjpegDecoder decoder(formatOf(64, 48));
    const Bytes jpeg = rig::chartJpeg(64, 48, "420");
    Bytes rgb;
    for (size_t length = 1; length < jpeg.size(); length += 7) {
        const Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(length));
        decoder.decode(frameOf(cut), rgb);
    }
    ASSERT_TRUE(decoder.decode(frameOf(jpeg), rgb));
    EXPECT_LE(rig::chartError(rgb, 64, 48), kColorTolerance);
}

TEST(MjpegDecoder, DropsATruncatedFrameOfACameraThatEndsItsFrames) {
    const Bytes jpeg = rig::chartJpeg(320, 240, "422");
    const Bytes half(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(jpeg.size() * 3 / 4));
    MjpegDecoder decoder(formatOf(320, 240));
    Bytes rgb;
    ASSERT_TRUE(decoder.decode(frameOf(jpeg), rgb));
    EXPECT_FALSE(decoder.decode(frameOf(half), rgb));
    EXPECT_TRUE(decoder.decode(frameOf(jpeg), rgb));
}

TEST(MjpegDecoder, TakesFramesOfACameraThatNeverEndsThem) {
    Bytes jpeg = rig::chartJpeg(320, 240, "422");
    jpeg.resize(jpeg.size() - 2);
    MjpegDecoder decoder(formatOf(320, 240));
    Bytes rgb;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(decoder.decode(frameOf(jpeg), rgb));
        EXPECT_LE(rig::chartError(rgb, 320, 240), kColorTolerance);
    }
}

TEST(MjpegDecoder, TakesTheFramesOfACameraThatEndsOnlySomeOfThem) {
    const Bytes ended = rig::chartJpeg(320, 240, "422");
    const Bytes open(ended.begin(), ended.end() - 2);
    MjpegDecoder decoder(formatOf(320, 240));
    Bytes rgb;
    for (const Bytes* jpeg : {&ended, &open, &ended, &open, &open, &ended}) {
        ASSERT_TRUE(decoder.decode(frameOf(*jpeg), rgb));
        EXPECT_LE(rig::chartError(rgb, 320, 240), kColorTolerance);
    }
}

TEST(MjpegDecoder, DropsTheCutFramesOfACameraThatNeverEndsThem) {
    const Bytes jpeg = rig::chartJpeg(320, 240, "422");
    const Bytes open(jpeg.begin(), jpeg.end() - 2);
    const Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(jpeg.size() * 3 / 4));
    MjpegDecoder decoder(formatOf(320, 240));
    Bytes rgb;
    ASSERT_TRUE(decoder.decode(frameOf(open), rgb));
    EXPECT_FALSE(decoder.decode(frameOf(cut), rgb));
    EXPECT_TRUE(decoder.decode(frameOf(open), rgb));
    // Of an ended frame libavcodec forgives what it can.
    EXPECT_TRUE(decoder.decode(frameOf(jpeg), rgb));
}

TEST(MjpegDecoder, SkipsPaddingBehindTheEndMarker) {
    Bytes jpeg = rig::chartJpeg(320, 240, "422");
    jpeg.resize(jpeg.size() + 1000);
    MjpegDecoder decoder(formatOf(320, 240));
    Bytes rgb;
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(decoder.decode(frameOf(jpeg), rgb));
    }
}

TEST(MjpegDecoder, SaysNothingOnTheHostsStandardError) {
    const rig::ScopedVariable debug("PELORA_LINUX_DEBUG", nullptr);
    Bytes damaged = rig::chartJpeg(320, 240, "422");
    damaged.resize(damaged.size() / 2);
    MjpegDecoder decoder(formatOf(320, 240));
    Bytes rgb;
    testing::internal::CaptureStderr();
    decoder.decode(frameOf(damaged), rgb);
    decoder.decode(frameOf(Bytes(5000, 0x5A)), rgb);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(MjpegDecoder, NeverReadsMoreThanIsMapped) {
    MjpegDecoder decoder(formatOf(64, 48));
    const Bytes jpeg = rig::chartJpeg(64, 48, "420");
    Bytes rgb;
    EXPECT_FALSE(decoder.decode({jpeg.data(), jpeg.size() + 1, jpeg.size()}, rgb));
    EXPECT_FALSE(decoder.decode({jpeg.data(), SIZE_MAX, jpeg.size()}, rgb));
    EXPECT_TRUE(decoder.decode(frameOf(jpeg), rgb));
}

TEST(MjpegDecoder, RefusesTheMemoryThatADamagedHeaderAsksFor) {
    const Bytes huge = [] {
        Bytes jpeg = rig::chartJpeg(64, 48, "420");
        for (size_t at = 2; at + 9 < jpeg.size(); ++at) {
            if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xC0) {
                std::fill_n(jpeg.begin() + static_cast<ptrdiff_t>(at) + 5, 4, uint8_t{0xFF});
                return jpeg;
            }
        }
        return Bytes();
    }();
    ASSERT_FALSE(huge.empty());
    MjpegDecoder decoder(formatOf(64, 48));
    Bytes rgb;
    EXPECT_FALSE(decoder.decode(frameOf(huge), rgb));
}

TEST(MjpegDecoder, ScalesAPictureOfAnotherSizeToTheNegotiatedOne) {
    MjpegDecoder decoder(formatOf(320, 240));
    Bytes rgb;
    for (const int factor : {1, 2, 1}) {
        ASSERT_TRUE(
            decoder.decode(frameOf(rig::chartJpeg(320 * factor, 240 * factor, "422")), rgb));
        ASSERT_EQ(rgb.size(), 320U * 240U * 3U);
        EXPECT_LE(rig::chartError(rgb, 320, 240), kColorTolerance);
    }
}

TEST(MjpegDecoder, LeavesOutTheLastColumnAndRowOfAnOddSize) {
    MjpegDecoder decoder(formatOf(161, 121));
    Bytes rgb;
    ASSERT_TRUE(decoder.decode(frameOf(rig::chartJpeg(161, 121, "444")), rgb));
    ASSERT_EQ(rgb.size(), 160U * 120U * 3U);
    EXPECT_LE(rig::chartError(rgb, 160, 120), kColorTolerance);
}

}  // namespace
}  // namespace pelora

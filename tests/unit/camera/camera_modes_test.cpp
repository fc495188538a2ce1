#include "camera/camera_modes.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

namespace pelora {
namespace {

constexpr FrameInterval every(uint32_t denominator, uint32_t numerator = 1) {
    return {numerator, denominator};
}

IntervalOffer discrete(const FrameInterval& interval) {
    return {interval, interval, {}};
}

TEST(CameraWish, IsMadeWholeByUsualSizesAndTheRecordingsRate) {
    const auto whole = [](int width, int height, int fps) {
        const CameraWish wish = wholeWish({width, height, fps}, 24);
        return std::tuple(wish.width, wish.height, wish.fps);
    };
    EXPECT_TRUE(CameraWish().empty());
    EXPECT_FALSE((CameraWish{0, 0, 5}).empty());
    EXPECT_EQ(whole(0, 0, 5), std::tuple(1280, 720, 5));
    EXPECT_EQ(whole(1920, 0, 0), std::tuple(1920, 1080, 24));
    EXPECT_EQ(whole(0, 1080, 60), std::tuple(1920, 1080, 60));
    EXPECT_EQ(whole(640, 480, 30), std::tuple(640, 480, 30));
    EXPECT_EQ(whole(1, 0, 0), std::tuple(1, 1, 24));
    EXPECT_EQ(whole(0, INT32_MAX, 1), std::tuple(INT32_MAX, INT32_MAX, 1));
}

TEST(LengthOffer, GivesTheNearestLengthOfItsSteps) {
    const LengthOffer stepped{16, 1000, 16};  // up to 992
    EXPECT_EQ(stepped.nearest(1), 16);
    EXPECT_EQ(stepped.nearest(640), 640);
    EXPECT_EQ(stepped.nearest(647), 640);
    EXPECT_EQ(stepped.nearest(648), 656);
    EXPECT_EQ(stepped.nearest(991), 992);
    EXPECT_EQ(stepped.nearest(999), 992);
    EXPECT_EQ(stepped.nearest(INT32_MAX), 992);
    const LengthOffer continuous{2, 4096, 1};
    EXPECT_EQ(continuous.nearest(1281), 1281);
    EXPECT_EQ(continuous.nearest(1), 2);
    const LengthOffer one{640, 640, 1};
    EXPECT_EQ(one.nearest(1), 640);
    EXPECT_EQ(one.nearest(9999), 640);
}

TEST(LengthOffer, BearsADriversNonsense) {
    EXPECT_EQ((LengthOffer{100, 50, 0}).nearest(75), 100);
    EXPECT_EQ((LengthOffer{0, 0, 0}).nearest(75), 0);
    EXPECT_EQ((LengthOffer{1, UINT32_MAX, UINT32_MAX}).nearest(INT32_MAX), 1);
}

TEST(IntervalOffer, GivesTheIntervalOfTheNearestRate) {
    EXPECT_DOUBLE_EQ(discrete(every(30)).nearest(60).rate(), 30);
    const IntervalOffer continuous{every(60), every(5), {}};
    EXPECT_DOUBLE_EQ(continuous.nearest(24).rate(), 24);
    EXPECT_DOUBLE_EQ(continuous.nearest(1).rate(), 5);
    EXPECT_DOUBLE_EQ(continuous.nearest(120).rate(), 60);
    // Every hundredth of a second, from 10 to 500 ms.
    const IntervalOffer stepped{every(100), every(2), every(100)};
    EXPECT_DOUBLE_EQ(stepped.nearest(50).rate(), 50);
    EXPECT_NEAR(stepped.nearest(30).rate(), 1 / 0.03, 1e-6);
    // 0.03 s is nearer to 1/40 s than 0.02 s is in rate: 33.3 and 50.
    EXPECT_NEAR(stepped.nearest(40).rate(), 1 / 0.03, 1e-6);
    EXPECT_DOUBLE_EQ(stepped.nearest(1).rate(), 2);
}

TEST(IntervalOffer, IsUnknownWhereTheDriversNumbersMakeNoSense) {
    EXPECT_FALSE(discrete({}).nearest(30).known());
    EXPECT_FALSE(discrete({0, 30}).nearest(30).known());
    EXPECT_FALSE(discrete({1, 0}).nearest(30).known());
    EXPECT_FALSE((IntervalOffer{every(5), every(60), {}}).nearest(30).known());
}

TEST(NearestInterval, TakesTheHigherOfTwoRatesThatAreEquallyNear) {
    const std::vector<IntervalOffer> offers = {discrete(every(15)), discrete({}),
                                               discrete(every(25)), discrete(every(35)),
                                               discrete(every(60))};
    EXPECT_DOUBLE_EQ(nearestInterval(offers, 30).rate(), 35);
    EXPECT_DOUBLE_EQ(nearestInterval(offers, 24).rate(), 25);
    EXPECT_DOUBLE_EQ(nearestInterval(offers, 1000).rate(), 60);
    EXPECT_FALSE(nearestInterval({}, 30).known());
}

constexpr uint32_t kMjpeg = V4L2_PIX_FMT_MJPEG;
constexpr uint32_t kYuyv = V4L2_PIX_FMT_YUYV;

// What a common webcam offers: raw pictures slowly, compressed ones at full rate.
const std::vector<CameraMode> kWebcam = {
    {kYuyv, 640, 480, every(30)},  {kYuyv, 1280, 720, every(10)},  {kYuyv, 1920, 1080, every(5)},
    {kMjpeg, 640, 480, every(30)}, {kMjpeg, 1280, 720, every(30)}, {kMjpeg, 1920, 1080, every(30)},
};

void expectMode(const std::vector<CameraMode>& modes,
                const CameraWish& wish,
                uint32_t format,
                int width,
                int height,
                double rate) {
    const CameraMode* mode = nearestMode(modes, wish);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->pixelFormat, format);
    EXPECT_EQ(mode->width, width);
    EXPECT_EQ(mode->height, height);
    EXPECT_NEAR(mode->interval.known() ? mode->interval.rate() : 0, rate, 0.01);
}

TEST(NearestMode, TakesTheSizeFirstThenTheRateThenTheFormat) {
    expectMode(kWebcam, {1920, 1080, 30}, kMjpeg, 1920, 1080, 30);
    expectMode(kWebcam, {1920, 1080, 5}, kYuyv, 1920, 1080, 5);
    expectMode(kWebcam, {1280, 720, 9}, kYuyv, 1280, 720, 10);
    expectMode(kWebcam, {1280, 720, 60}, kMjpeg, 1280, 720, 30);
    expectMode(kWebcam, {640, 480, 30}, kMjpeg, 640, 480, 30);
    expectMode(kWebcam, {4096, 2160, 30}, kMjpeg, 1920, 1080, 30);
    expectMode(kWebcam, {1, 1, 1}, kMjpeg, 640, 480, 30);
    expectMode(kWebcam, {800, 600, 25}, kMjpeg, 640, 480, 30);
}

TEST(NearestMode, TakesTheLargerOfTwoSizesThatAreEquallyNear) {
    expectMode({{kYuyv, 600, 400, every(30)}, {kYuyv, 800, 600, every(30)}}, {700, 500, 30}, kYuyv,
               800, 600, 30);
}

TEST(NearestMode, TakesTheHigherOfTwoRatesThatAreEquallyNear) {
    expectMode({{kYuyv, 640, 480, every(20)}, {kYuyv, 640, 480, every(30)}}, {640, 480, 25}, kYuyv,
               640, 480, 30);
}

TEST(NearestMode, TakesTheDriversOrderAmongRawFormatsAndOneRateInTwoSpellingsAsOne) {
    expectMode({{V4L2_PIX_FMT_NV12, 640, 480, every(30)},
                {kYuyv, 640, 480, {333333, 10000000}},
                {kMjpeg, 640, 480, {333333, 10000000}}},
               {640, 480, 30}, kMjpeg, 640, 480, 30);
    expectMode({{V4L2_PIX_FMT_NV12, 640, 480, every(30)}, {kYuyv, 640, 480, every(30)}},
               {640, 480, 30}, V4L2_PIX_FMT_NV12, 640, 480, 30);
}

TEST(NearestMode, HoldsARateThatTheDriverDoesNotTellForTheFarthest) {
    expectMode({{kMjpeg, 640, 480, {}}, {kYuyv, 640, 480, every(1)}}, {640, 480, 30}, kYuyv, 640,
               480, 1);
    expectMode({{kMjpeg, 640, 480, {}}, {kYuyv, 320, 240, every(30)}}, {640, 480, 30}, kMjpeg, 640,
               480, 0);
}

TEST(NearestMode, IsNoneOfNone) {
    EXPECT_EQ(nearestMode({}, {640, 480, 30}), nullptr);
}

}  // namespace
}  // namespace pelora

#include "camera/v4l2_modes.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <map>
#include <tuple>
#include <utility>

namespace pelora {
namespace {

// A driver that answers the three questions from its lists.
struct FakeDriver {
    std::vector<uint32_t> formats;
    std::map<uint32_t, std::vector<v4l2_frmsizeenum>> sizes;
    std::map<std::pair<uint32_t, uint32_t>, std::vector<v4l2_frmivalenum>> intervals;  // by width
    bool endless = false;
    int asked = 0;

    bool answer(unsigned long request, void* argument) {
        ++asked;
        switch (request) {
            case VIDIOC_ENUM_FMT: {
                auto& entry = *static_cast<v4l2_fmtdesc*>(argument);
                EXPECT_EQ(entry.type, uint32_t{V4L2_BUF_TYPE_VIDEO_CAPTURE});
                entry.pixelformat = endless ? V4L2_PIX_FMT_YUYV : 0;
                return endless || give(formats, entry.index, entry.pixelformat);
            }
            case VIDIOC_ENUM_FRAMESIZES: {
                auto& entry = *static_cast<v4l2_frmsizeenum*>(argument);
                const auto& offered = sizes[entry.pixel_format];
                return give(offered, endless ? 0 : entry.index, entry);
            }
            case VIDIOC_ENUM_FRAMEINTERVALS: {
                auto& entry = *static_cast<v4l2_frmivalenum*>(argument);
                const auto& offered = intervals[{entry.pixel_format, entry.width}];
                return give(offered, endless ? 0 : entry.index, entry);
            }
            default:
                ADD_FAILURE() << request;
                return false;
        }
    }
    template <typename Entry>
    static bool give(const std::vector<Entry>& entries, uint32_t index, Entry& answer) {
        if (index >= entries.size()) {
            return false;
        }
        answer = entries[index];
        return true;
    }
    std::vector<CameraMode> modes(const CameraWish& wish) {
        return offeredModes(
            [this](unsigned long request, void* argument) { return answer(request, argument); },
            wish);
    }
};

v4l2_frmsizeenum size(uint32_t width, uint32_t height) {
    v4l2_frmsizeenum entry{};
    entry.type = V4L2_FRMSIZE_TYPE_DISCRETE;
    entry.discrete = {width, height};
    return entry;
}

v4l2_frmsizeenum sizes(uint32_t type, const v4l2_frmsize_stepwise& range) {
    v4l2_frmsizeenum entry{};
    entry.type = type;
    entry.stepwise = range;
    return entry;
}

v4l2_frmivalenum interval(uint32_t numerator, uint32_t denominator) {
    v4l2_frmivalenum entry{};
    entry.type = V4L2_FRMIVAL_TYPE_DISCRETE;
    entry.discrete = {numerator, denominator};
    return entry;
}

v4l2_frmivalenum intervals(uint32_t type, const v4l2_frmival_stepwise& range) {
    v4l2_frmivalenum entry{};
    entry.type = type;
    entry.stepwise = range;
    return entry;
}

using Mode = std::tuple<uint32_t, int, int, double>;

std::vector<Mode> plain(const std::vector<CameraMode>& modes) {
    std::vector<Mode> all;
    for (const CameraMode& mode : modes) {
        all.emplace_back(mode.pixelFormat, mode.width, mode.height,
                         mode.interval.known() ? mode.interval.rate() : 0);
    }
    return all;
}

TEST(OfferedModes, ListDiscreteSizesWithTheirNearestRates) {
    FakeDriver driver;
    driver.formats = {V4L2_PIX_FMT_H264, V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG};
    driver.sizes[V4L2_PIX_FMT_H264] = {size(1920, 1080)};  // we have no decoder for it
    driver.sizes[V4L2_PIX_FMT_YUYV] = {size(640, 480), size(0, 0), size(1280, 720)};
    driver.sizes[V4L2_PIX_FMT_MJPEG] = {size(1280, 720)};
    driver.intervals[{V4L2_PIX_FMT_YUYV, 640}] = {interval(1, 30), interval(1, 15)};
    driver.intervals[{V4L2_PIX_FMT_MJPEG, 1280}] = {interval(1, 60), interval(1, 25)};
    EXPECT_EQ(plain(driver.modes({1280, 720, 20})),
              (std::vector<Mode>{{V4L2_PIX_FMT_YUYV, 640, 480, 15},
                                 {V4L2_PIX_FMT_YUYV, 1280, 720, 0},
                                 {V4L2_PIX_FMT_MJPEG, 1280, 720, 25}}));
}

TEST(OfferedModes, TakeTheNearestOfARange) {
    FakeDriver driver;
    driver.formats = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_NV12};
    driver.sizes[V4L2_PIX_FMT_YUYV] = {
        sizes(V4L2_FRMSIZE_TYPE_STEPWISE, {16, 1920, 16, 16, 1088, 16})};
    driver.sizes[V4L2_PIX_FMT_NV12] = {sizes(V4L2_FRMSIZE_TYPE_CONTINUOUS, {2, 640, 1, 2, 480, 1})};
    driver.intervals[{V4L2_PIX_FMT_YUYV, 1008}] = {
        intervals(V4L2_FRMIVAL_TYPE_CONTINUOUS, {{1, 60}, {1, 1}, {1, 1}})};
    driver.intervals[{V4L2_PIX_FMT_NV12, 640}] = {
        intervals(V4L2_FRMIVAL_TYPE_STEPWISE, {{1, 100}, {1, 1}, {1, 100}})};
    const std::vector<Mode> modes = plain(driver.modes({1001, 601, 24}));
    ASSERT_EQ(modes.size(), 2U);
    EXPECT_EQ(modes[0], (Mode{V4L2_PIX_FMT_YUYV, 1008, 608, 24}));
    EXPECT_EQ(std::get<1>(modes[1]), 640);
    EXPECT_EQ(std::get<2>(modes[1]), 480);
    EXPECT_NEAR(std::get<3>(modes[1]), 25, 1e-6);
}

TEST(OfferedModes, AreNoneWhereADriverTellsNothing) {
    FakeDriver driver;
    EXPECT_TRUE(driver.modes({640, 480, 30}).empty());
    driver.formats = {V4L2_PIX_FMT_YUYV};  // and no sizes
    EXPECT_TRUE(driver.modes({640, 480, 30}).empty());
}

TEST(OfferedModes, EndAlsoWhereADriversListsDoNot) {
    FakeDriver driver;
    driver.endless = true;
    driver.sizes[V4L2_PIX_FMT_YUYV] = {
        sizes(V4L2_FRMSIZE_TYPE_CONTINUOUS, {2, 4096, 1, 2, 4096, 1})};
    driver.intervals[{V4L2_PIX_FMT_YUYV, 640}] = {interval(1, 30)};
    EXPECT_LE(driver.modes({640, 480, 30}).size(), 256U);
    EXPECT_LT(driver.asked, 100'000);
}

}  // namespace
}  // namespace pelora

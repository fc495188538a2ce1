#include "camera/v4l2_modes.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <limits>

#include "writer_wire/camera_format.h"

namespace pelora {
namespace {

// No driver offers more; one that never ends its list would keep us for ever.
constexpr uint32_t kMostOffers = 256;

FrameInterval intervalOf(const v4l2_fract& fraction) {
    return {fraction.numerator, fraction.denominator};
}

std::vector<IntervalOffer> offeredIntervals(const V4l2Control& control, const CameraMode& mode) {
    std::vector<IntervalOffer> offers;
    for (uint32_t index = 0; index < kMostOffers; ++index) {
        v4l2_frmivalenum entry{};
        entry.index = index;
        entry.pixel_format = mode.pixelFormat;
        entry.width = static_cast<uint32_t>(mode.width);
        entry.height = static_cast<uint32_t>(mode.height);
        if (!control(VIDIOC_ENUM_FRAMEINTERVALS, &entry)) {
            break;
        }
        if (entry.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            offers.push_back({intervalOf(entry.discrete), intervalOf(entry.discrete), {}});
            continue;
        }
        const bool stepped = entry.type == V4L2_FRMIVAL_TYPE_STEPWISE;
        offers.push_back({intervalOf(entry.stepwise.min), intervalOf(entry.stepwise.max),
                          stepped ? intervalOf(entry.stepwise.step) : FrameInterval{}});
        break;  // a range is all there is
    }
    return offers;
}

// The size of this entry that is nearest; sides below 1 and above what an int holds are none.
bool nearestSize(const v4l2_frmsizeenum& entry, const CameraWish& wish, CameraMode& mode) {
    LengthOffer width{entry.discrete.width, entry.discrete.width, 1};
    LengthOffer height{entry.discrete.height, entry.discrete.height, 1};
    if (entry.type != V4L2_FRMSIZE_TYPE_DISCRETE) {
        const v4l2_frmsize_stepwise& range = entry.stepwise;
        width = {range.min_width, range.max_width, range.step_width};
        height = {range.min_height, range.max_height, range.step_height};
    }
    const int64_t nearestWidth = width.nearest(wish.width);
    const int64_t nearestHeight = height.nearest(wish.height);
    constexpr int64_t kMost = std::numeric_limits<int>::max();
    if (std::min(nearestWidth, nearestHeight) < 1 ||
        std::max(nearestWidth, nearestHeight) > kMost) {
        return false;
    }
    mode.width = static_cast<int>(nearestWidth);
    mode.height = static_cast<int>(nearestHeight);
    return true;
}

void addModesOf(uint32_t pixelFormat,
                const V4l2Control& control,
                const CameraWish& wish,
                std::vector<CameraMode>& modes) {
    for (uint32_t index = 0; index < kMostOffers; ++index) {
        v4l2_frmsizeenum entry{};
        entry.index = index;
        entry.pixel_format = pixelFormat;
        if (!control(VIDIOC_ENUM_FRAMESIZES, &entry)) {
            return;
        }
        CameraMode mode;
        mode.pixelFormat = pixelFormat;
        if (nearestSize(entry, wish, mode)) {
            mode.interval = nearestInterval(offeredIntervals(control, mode), wish.fps);
            modes.push_back(mode);
        }
        if (entry.type != V4L2_FRMSIZE_TYPE_DISCRETE) {
            return;  // a range is all there is
        }
    }
}

}  // namespace

std::vector<CameraMode> offeredModes(const V4l2Control& control, const CameraWish& wish) {
    std::vector<CameraMode> modes;
    for (uint32_t index = 0; index < kMostOffers; ++index) {
        v4l2_fmtdesc entry{};
        entry.index = index;
        entry.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (!control(VIDIOC_ENUM_FMT, &entry)) {
            break;
        }
        if (isDecodableCameraFormat(entry.pixelformat)) {
            addModesOf(entry.pixelformat, control, wish, modes);
        }
    }
    return modes;
}

}  // namespace pelora

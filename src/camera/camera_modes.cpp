#include "camera/camera_modes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <tuple>

#include "writer_wire/camera_format.h"

namespace pelora {
namespace {

constexpr int kUsualWidth = 1280;
constexpr int kUsualHeight = 720;
// Steps of intervals are added up in this unit, which is uvcvideo's own.
constexpr double kTicksPerSecond = 1e7;

bool isNearer(double candidate, double best, int fps) {
    const double difference = std::fabs(candidate - fps) - std::fabs(best - fps);
    return difference < 0 || (difference == 0 && candidate > best);
}

// In hundredths of a picture a second: drivers say 1/30 and 333333/10000000 of the same thing.
int64_t rateDistance(const FrameInterval& interval, int fps) {
    return interval.known() ? std::llround(100 * std::fabs(interval.rate() - fps))
                            : std::numeric_limits<int64_t>::max();
}

// The smaller, the nearer.
auto distance(const CameraMode& mode, const CameraWish& wish) {
    const int64_t sides =
        std::abs(int64_t{mode.width} - wish.width) + std::abs(int64_t{mode.height} - wish.height);
    const double rate = mode.interval.known() ? mode.interval.rate() : 0;
    return std::tuple(sides, -int64_t{mode.width} * mode.height,
                      rateDistance(mode.interval, wish.fps), std::llround(-100 * rate),
                      isMotionJpeg(mode.pixelFormat) ? 0 : 1);
}

}  // namespace

CameraWish wholeWish(const CameraWish& wish, int recordingFps) {
    CameraWish whole = wish;
    if (whole.width == 0) {
        const int64_t width = int64_t{whole.height} * kUsualWidth / kUsualHeight;
        whole.width =
            whole.height == 0
                ? kUsualWidth
                : static_cast<int>(std::min<int64_t>(width, std::numeric_limits<int>::max()));
    }
    if (whole.height == 0) {
        whole.height = static_cast<int>(
            std::max<int64_t>(int64_t{whole.width} * kUsualHeight / kUsualWidth, 1));
    }
    whole.fps = whole.fps == 0 ? recordingFps : whole.fps;
    return whole;
}

int64_t LengthOffer::nearest(int64_t wanted) const {
    const int64_t stride = std::max<int64_t>(step, 1);
    const int64_t last = least + std::max<int64_t>(most - least, 0) / stride * stride;
    const int64_t within = std::clamp(wanted, least, last);
    return std::min(least + (within - least + stride / 2) / stride * stride, last);
}

FrameInterval IntervalOffer::nearest(int fps) const {
    if (!least.known() || !most.known() || least.seconds() > most.seconds()) {
        return {};
    }
    const double wanted = 1.0 / fps;
    if (wanted <= least.seconds()) {
        return least;
    }
    if (wanted >= most.seconds()) {
        return most;
    }
    if (!step.known()) {
        return {1, static_cast<uint32_t>(fps)};
    }
    // The wish lies between two of the steps; what is nearer as an interval need not be as a rate.
    const double below =
        least.seconds() + std::floor((wanted - least.seconds()) / step.seconds()) * step.seconds();
    const double above = std::min(below + step.seconds(), most.seconds());
    const double chosen = isNearer(1 / above, 1 / below, fps) ? above : below;
    const double ticks = std::min(chosen * kTicksPerSecond, 4e9);
    return {static_cast<uint32_t>(std::llround(ticks)), static_cast<uint32_t>(kTicksPerSecond)};
}

FrameInterval nearestInterval(const std::vector<IntervalOffer>& offers, int fps) {
    FrameInterval best;
    for (const IntervalOffer& offer : offers) {
        const FrameInterval candidate = offer.nearest(fps);
        if (candidate.known() && (!best.known() || isNearer(candidate.rate(), best.rate(), fps))) {
            best = candidate;
        }
    }
    return best;
}

const CameraMode* nearestMode(const std::vector<CameraMode>& modes, const CameraWish& wish) {
    const auto found =
        std::min_element(modes.begin(), modes.end(), [&](const auto& one, const auto& other) {
            return distance(one, wish) < distance(other, wish);
        });
    return found == modes.end() ? nullptr : &*found;
}

}  // namespace pelora

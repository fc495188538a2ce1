// Which of a camera's sizes, rates and formats is nearest to what was asked for.
#pragma once

#include <cstdint>
#include <vector>

namespace pelora {

// What a recording asks of its camera; 0 leaves a number to us.
struct CameraWish {
    int width = 0;
    int height = 0;
    int fps = 0;

    bool empty() const { return width == 0 && height == 0 && fps == 0; }
};

// Every number said: without a size 1280 x 720, with one side the other as in 16:9; without a rate
// that of the recording.
CameraWish wholeWish(const CameraWish& wish, int recordingFps);

// A driver's range of lengths, from `least` in steps up to `most`; one length has equal ends.
struct LengthOffer {
    int64_t least = 0;
    int64_t most = 0;
    int64_t step = 1;

    // The length of the range that is nearest; of two the larger.
    int64_t nearest(int64_t wanted) const;
};

// A fraction of a second between two pictures. Without a denominator: not known.
struct FrameInterval {
    uint32_t numerator = 0;
    uint32_t denominator = 0;

    bool known() const { return numerator > 0 && denominator > 0; }
    double seconds() const { return static_cast<double>(numerator) / denominator; }
    double rate() const { return static_cast<double>(denominator) / numerator; }
};

// A driver's range of intervals, likewise. An unknown step: every interval between the ends.
struct IntervalOffer {
    FrameInterval least;
    FrameInterval most;
    FrameInterval step;

    // The interval whose rate is nearest; unknown where the driver's numbers make no sense.
    FrameInterval nearest(int fps) const;
};

// Of several offers; of two rates that are equally near the higher.
FrameInterval nearestInterval(const std::vector<IntervalOffer>& offers, int fps);

struct CameraMode {
    uint32_t pixelFormat = 0;
    int width = 0;
    int height = 0;
    FrameInterval interval;
};

// The size comes first: the one whose two sides differ least from the wanted ones, in sum. Then the
// rate: of all that have this size the one that differs least. Then the format: Motion JPEG, then
// the driver's order. Of two equally near sizes the larger, of two rates the higher; a rate that
// the driver doesn't tell is the farthest. Null: there are none. `wish` is whole.
const CameraMode* nearestMode(const std::vector<CameraMode>& modes, const CameraWish& wish);

}  // namespace pelora

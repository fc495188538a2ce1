#include "camera/frame_slots.h"

#include <cstdlib>

namespace pelora {
namespace {

// Places are counted in millionths of a slot: a microsecond is `fps` of them.
constexpr int64_t kSlot = 1'000'000;
constexpr int64_t kFarthestFromNext = kSlot * 5 / 8;

}  // namespace

std::optional<int64_t> FrameSlots::slotAt(int64_t timeUs) const {
    if (!firstUs_) {
        return 0;
    }
    const int64_t place = (timeUs - *firstUs_) * fps_;
    const int64_t next = lastSlot_ + 1;
    if (std::abs(place - next * kSlot) <= kFarthestFromNext) {
        return next;
    }
    const int64_t nearest = (place + kSlot / 2) / kSlot;
    return nearest > lastSlot_ ? std::optional(nearest) : std::nullopt;
}

void FrameSlots::take(int64_t timeUs, int64_t slot) {
    if (!firstUs_) {
        firstUs_ = timeUs;
    }
    lastSlot_ = slot;
}

}  // namespace pelora

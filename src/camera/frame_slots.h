// Which of a camera's pictures are recorded, and at which place of the film.
#pragma once

#include <cstdint>
#include <optional>

namespace pelora {

// The film's time is divided into slots of 1 / fps from its first picture on; a picture belongs to
// the slot nearest to the moment at which the camera took it. A slot gets at most one, and what
// gets none shows the picture before: the film is as long as life was, whatever the camera's rate,
// its jitter, or how late we were. Lives on the camera thread.
//
// The slot behind the last one may be missed by an eighth more than half of it. Without that a
// camera whose clock differs a little from ours would, every time it drifts past the middle of two
// slots, jitter between them, and lose pictures for seconds instead of one.
class FrameSlots {
  public:
    // `fps` is positive.
    explicit FrameSlots(int fps) : fps_(fps) {}

    // The slot of a picture of this moment, in microseconds of any one clock; nothing when it has
    // to be left out. The first picture's is 0.
    std::optional<int64_t> slotAt(int64_t timeUs) const;
    // It was recorded there.
    void take(int64_t timeUs, int64_t slot);

  private:
    const int64_t fps_;
    std::optional<int64_t> firstUs_;
    int64_t lastSlot_ = -1;
};

}  // namespace pelora

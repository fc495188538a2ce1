// Where the capture thread sleeps between two pictures.
#pragma once

#include <cstdint>

#include "base/unique_fd.h"

namespace pelora {

// For what a sleeper waits besides its moment; -1 is never readable.
struct WaitDescriptors {
    int source = -1;
    int audio = -1;
    int writer = -1;
};

// One sleeper and any number of wakers. Stands on timerfd_create(2) and eventfd(2): the timer is
// set to a moment of CLOCK_MONOTONIC, so that what happens between looking at the clock and falling
// asleep makes nobody late, and it isn't subject to the thread's timer slack. A timer wakes its
// thread about a tenth of a millisecond after its moment: it is set so much earlier, and the rest
// is spun away.
class CaptureWait {
  public:
    static constexpr WaitDescriptors kNothing{};
    static constexpr int64_t kForever = INT64_MAX;

    // Throws "timerfd_create failed for screen recorder" and "eventfd failed for screen recorder".
    CaptureWait();

    // Sleeps until CLOCK_MONOTONIC shows `untilNs`, a descriptor is readable, or somebody calls
    // wake(), also before the sleep; at once where that is so already. Whether a descriptor is
    // readable. Throws "poll failed for screen recorder".
    bool sleep(int64_t untilNs, const WaitDescriptors& descriptors);
    // Any thread.
    void wake() noexcept;

  private:
    UniqueFd timer_;
    UniqueFd wakeUp_;
};

}  // namespace pelora

// The clocks, over clock_gettime(2).
#pragma once

#include <cstdint>

namespace pelora {

// CLOCK_MONOTONIC in whole milliseconds, truncated: durations, frame pacing, time-outs. Never goes
// backwards. Throws "clock_gettime(CLOCK_MONOTONIC) failed". Any thread.
int64_t monotonicNowMs();

// The same in nanoseconds, for deadlines.
int64_t monotonicNowNs();

// CLOCK_REALTIME in whole milliseconds since the Unix epoch: every time stamp that leaves the
// process. Throws "clock_gettime(CLOCK_REALTIME) failed". Any thread.
int64_t wallClockNowMs();

}  // namespace pelora

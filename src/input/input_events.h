// What input devices report, in the order in which it happened.
#pragma once

#include <cstdint>
#include <vector>

namespace pelora {

// One record of an evdev device: type, code and value are the kernel's (EV_*, KEY_* and so on).
struct InputEvent {
    int type = 0;
    int code = 0;
    int value = 0;
    int64_t timeUs = 0;  // CLOCK_MONOTONIC
};

// Brings together what several devices reported. Not thread-safe.
class InputEventOrder {
  public:
    // Where readers append; one device's events in its own order.
    std::vector<InputEvent>& incoming() { return waiting_; }
    bool empty() const { return waiting_.empty(); }
    // What happened before `timeUs`, by time; what happened at the same time in the order of
    // reading. No event's time lies before that of one taken earlier: a latecomer gets its time.
    std::vector<InputEvent> takeBefore(int64_t timeUs);

  private:
    std::vector<InputEvent> waiting_;
    int64_t lastTakenUs_ = INT64_MIN;
};

// From the monotonic clock to the wall clock, in such a way that what is in order stays in order as
// long as nobody sets the wall clock. Not thread-safe.
class WallClockOfEvents {
  public:
    // Reads both clocks.
    void update();
    // Milliseconds since the Unix epoch, truncated.
    int64_t milliseconds(int64_t monotonicUs) const { return (monotonicUs + offsetUs_) / 1000; }

    // What update() does with a reading.
    void take(int64_t monotonicUs, int64_t wallUs);

  private:
    int64_t offsetUs_ = 0;
};

// CLOCK_MONOTONIC in microseconds, truncated.
int64_t monotonicNowUs();

}  // namespace pelora

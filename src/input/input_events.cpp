#include "input/input_events.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

namespace pelora {
namespace {

// Both clocks run at one rate; only setting the wall clock changes their distance. What is less
// than this is the time between two readings.
constexpr int64_t kSmallestStepUs = 1000;
// Readings further apart than this were interrupted, and are tried again a few times.
constexpr int64_t kUninterruptedUs = 50;
constexpr int kReadings = 5;

template <typename Clock>
int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::vector<InputEvent> InputEventOrder::takeBefore(int64_t timeUs) {
    std::stable_sort(waiting_.begin(), waiting_.end(),
                     [](const InputEvent& a, const InputEvent& b) { return a.timeUs < b.timeUs; });
    const auto end =
        std::find_if(waiting_.begin(), waiting_.end(),
                     [timeUs](const InputEvent& event) { return event.timeUs >= timeUs; });
    std::vector<InputEvent> taken(waiting_.begin(), end);
    waiting_.erase(waiting_.begin(), end);
    for (InputEvent& event : taken) {
        lastTakenUs_ = std::max(lastTakenUs_, event.timeUs);
        event.timeUs = lastTakenUs_;
    }
    return taken;
}

void WallClockOfEvents::update() {
    for (int reading = 1; reading <= kReadings; ++reading) {
        const int64_t beforeUs = monotonicNowUs();
        const int64_t wallUs = nowUs<std::chrono::system_clock>();
        const int64_t afterUs = monotonicNowUs();
        if (afterUs - beforeUs <= kUninterruptedUs || reading == kReadings) {
            take(beforeUs + (afterUs - beforeUs) / 2, wallUs);
            return;
        }
    }
}

void WallClockOfEvents::take(int64_t monotonicUs, int64_t wallUs) {
    const int64_t offsetUs = wallUs - monotonicUs;
    if (std::abs(offsetUs - offsetUs_) > kSmallestStepUs) {
        offsetUs_ = offsetUs;
    }
}

int64_t monotonicNowUs() {
    // libstdc++'s steady clock is CLOCK_MONOTONIC.
    return nowUs<std::chrono::steady_clock>();
}

}  // namespace pelora

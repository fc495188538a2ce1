#include "input/keyboard_tracker.h"

#include <linux/input.h>

#include <utility>

namespace pelora {

LinuxKeyboardTracker::LinuxKeyboardTracker(EvdevDevices devices)
    : reader_("LinuxKeyboardTracker",
              std::move(devices),
              [this](const InputEvent& event, int64_t wallClockMs) {
                  handleEvent(event, wallClockMs);
              }) {}

void LinuxKeyboardTracker::start() {
    reader_.start([this] {
        const MutexLock lock(entriesMutex_);
        entries_.clear();
    });
}

std::vector<KeyboardEntryRecord> LinuxKeyboardTracker::stop() {
    reader_.stop();
    const MutexLock lock(entriesMutex_);
    return entries_;
}

void LinuxKeyboardTracker::handleEvent(const InputEvent& event, int64_t wallClockMs) {
    if (event.type != EV_KEY) {
        return;
    }
    // Auto-repeat (value 2) is recorded like a release, as the consumers of these lists expect.
    const KeyboardEntryRecord entry{static_cast<int32_t>(event.code), event.value == 1,
                                    static_cast<double>(wallClockMs)};
    const MutexLock lock(entriesMutex_);
    entries_.push_back(entry);
}

}  // namespace pelora

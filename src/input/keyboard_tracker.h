// Key presses and releases from the kernel's evdev devices.
#pragma once

#include <cstdint>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "input/evdev_reader.h"
#include "session/records.h"

namespace pelora {

// Lives on its owner's thread; reads every /dev/input/event* that it may open on a thread of its
// own. The destructor ends it if it still runs.
class LinuxKeyboardTracker {
  public:
    explicit LinuxKeyboardTracker(EvdevDevices devices = {});
    LinuxKeyboardTracker(const LinuxKeyboardTracker&) = delete;
    LinuxKeyboardTracker& operator=(const LinuxKeyboardTracker&) = delete;

    // Throws "LinuxKeyboardTracker.start called while already active" or "opendir failed for
    // /dev/input".
    void start();
    // A copy of what was gathered; it is kept until the next start(). Throws
    // "LinuxKeyboardTracker.stop called while not active".
    std::vector<KeyboardEntryRecord> stop();

  private:
    void handleEvent(const InputEvent& event, int64_t wallClockMs);

    std::vector<KeyboardEntryRecord> entries_ GUARDED_BY(entriesMutex_);
    Mutex entriesMutex_;
    // Last, so that its thread ends before what it writes to goes.
    EvdevReader reader_;
};

}  // namespace pelora

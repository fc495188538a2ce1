// Key presses and releases from the kernel's evdev devices.
#pragma once

#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "input/evdev_reader.h"
#include "session/records.h"

namespace pelora {

// Lives on its owner's thread; reads every /dev/input/event* that it may open on threads of its
// own. The destructor ends them if they still run.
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
    void handleEvent(const input_event& event);

    std::vector<KeyboardEntryRecord> entries_ GUARDED_BY(entriesMutex_);
    Mutex entriesMutex_;
    // Last, so that its threads end before what they write to.
    EvdevReader reader_;
};

}  // namespace pelora

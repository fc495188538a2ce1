// Mouse buttons and wheel steps from the kernel's evdev devices.
#pragma once

#include <cstdint>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "input/evdev_reader.h"
#include "session/records.h"

namespace pelora {

// start() and stop() on the owner's thread; setPosition() and recordClick() from any thread. The
// destructor ends the reading thread if it still runs.
class LinuxEvdevClickTracker {
  public:
    explicit LinuxEvdevClickTracker(EvdevDevices devices = {});
    LinuxEvdevClickTracker(const LinuxEvdevClickTracker&) = delete;
    LinuxEvdevClickTracker& operator=(const LinuxEvdevClickTracker&) = delete;

    // Throws "LinuxEvdevClickTracker.start called while already active" or "opendir failed for
    // /dev/input".
    void start();
    // A copy of what was gathered; it is kept until the next start(). Throws
    // "LinuxEvdevClickTracker.stop called while not active".
    std::vector<CursorClickSample> stop();
    // Where the next clicks happened, in the owner's pixels; 0, 0 until the first call.
    void setPosition(double x, double y);
    // A click there and now.
    void recordClick(int type, double amount);

  private:
    void handleEvent(const InputEvent& event, int64_t wallClockMs);
    void recordClickAt(int type, double amount, int64_t wallClockMs);

    std::vector<CursorClickSample> clicks_ GUARDED_BY(clicksMutex_);
    Mutex clicksMutex_;
    Mutex positionMutex_;
    double positionX_ GUARDED_BY(positionMutex_) = 0;
    double positionY_ GUARDED_BY(positionMutex_) = 0;
    // Last, so that its thread ends before what they write to.
    EvdevReader reader_;
};

}  // namespace pelora

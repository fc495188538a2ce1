// All evdev devices of a folder, waited for together.
#pragma once

#include <poll.h>

#include <string>
#include <vector>

#include "base/slow_closer.h"
#include "base/unique_fd.h"
#include "input/evdev_device.h"

namespace pelora {

// Lives on the reading thread.
class EvdevDeviceSet {
  public:
    // Opens every device that can be opened and reports keys. `devices` must outlive this.
    // `ownerName` begins the lines of the debug log.
    EvdevDeviceSet(const EvdevDevices& devices, const std::string& ownerName);
    ~EvdevDeviceSet();
    EvdevDeviceSet(const EvdevDeviceSet&) = delete;
    EvdevDeviceSet& operator=(const EvdevDeviceSet&) = delete;

    // Waits until a device has events, a new device is there or `wakeFd` is readable, unless `wait`
    // is false; then appends the events. Devices that were unplugged are let go, new ones are read
    // from then on. Returns whether `wakeFd` is readable. Throws when poll(2) fails.
    bool read(int wakeFd, bool wait, std::vector<InputEvent>& events);

  private:
    void readDevices(std::vector<InputEvent>& events);
    void watchFolder(const std::string& ownerName);
    void openDevices();
    void openNewDevices();
    void open(const std::string& name);

    const EvdevDevices& devices_;
    SlowCloser closer_;
    UniqueFd folderWatch_;
    std::vector<EvdevDevice> open_;
    std::vector<pollfd> entries_;
};

}  // namespace pelora

// An input device of the kernel's, made and played by a test over /dev/uinput.
#pragma once

#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace rig {

// What it can send; the codes are those of <linux/input-event-codes.h>.
struct InputAbilities {
    std::vector<int> keys;
    std::vector<int> relativeAxes;
    bool autoRepeat = false;  // by the kernel: 250 ms after a press, then every 33 ms
};

// Needs the modules uinput and evdev. Unplugged when destroyed.
class UinputDevice {
  public:
    UinputDevice(const std::string& name, const InputAbilities& abilities);
    ~UinputDevice();
    UinputDevice(const UinputDevice&) = delete;
    UinputDevice& operator=(const UinputDevice&) = delete;

    // Its /dev/input/event* node.
    const std::string& path() const { return path_; }
    // One event and the SYN_REPORT that makes it known.
    void send(int type, int code, int value);
    void unplug();

  private:
    void control(unsigned long request, int value);

    pelora::UniqueFd uinput_;
    std::string path_;
};

}  // namespace rig

// One evdev device: its events with their moments, and what is held down on it.
#pragma once

#include <bitset>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "input/input_events.h"

struct input_event;

namespace pelora {

// By key code: as many as the kernel knows (KEY_CNT).
using HeldKeys = std::bitset<0x300>;

// Where the devices are found, and who answers for them. Tests put a folder of their own here,
// whose FIFOs stand for devices, and answer in place of the kernel.
struct EvdevDevices {
    std::string folder = "/dev/input";
    // Whether an open device reports key events; null asks the kernel (EVIOCGBIT).
    std::function<bool(int fd)> reportsKeys = nullptr;
    // Whether its events bear the time of CLOCK_MONOTONIC from now on; null asks the kernel for it
    // (EVIOCSCLOCKID). The events of a device that refuses happened when they were read.
    std::function<bool(int fd)> stampsMonotonicTime = nullptr;
    // What is held down now; null asks the kernel (EVIOCGKEY), which discards the key events that
    // it has not delivered yet.
    std::function<std::optional<HeldKeys>(int fd)> heldKeys = nullptr;
};

// Lives on the reading thread.
class EvdevDevice {
  public:
    // Opens "<folder>/<name>", without waiting. Not open when that fails. `devices` must outlive
    // this. Of what the device sends only keys, wheel steps (REL_WHEEL) and the marks of EV_SYN are
    // asked for (EVIOCSMASK).
    EvdevDevice(const EvdevDevices& devices, const std::string& name);
    EvdevDevice(EvdevDevice&&) noexcept = default;
    EvdevDevice& operator=(EvdevDevice&&) noexcept = default;

    bool isOpen() const { return static_cast<bool>(fd_); }
    bool reportsKeys() const { return reportsKeys_; }
    int fd() const { return fd_.get(); }
    const std::string& name() const { return name_; }
    // Appends what it has sent since the last time. False when it never will again.
    //
    // Where the kernel's buffer ran over, what is left of the broken report is skipped, and when
    // everything was read, the keys that are held now are compared with those of which we knew: the
    // releases and presses between them that were missed are told, as of now. What was pressed and
    // released within the gap is unknown.
    bool read(std::vector<InputEvent>& events);
    // Gives the descriptor away.
    UniqueFd release() { return std::move(fd_); }

  private:
    void take(const input_event& record, int64_t nowUs, std::vector<InputEvent>& events);
    void tellMissedKeys(std::vector<InputEvent>& events);
    std::optional<HeldKeys> askHeldKeys() const;

    const EvdevDevices* devices_;
    std::string name_;
    UniqueFd fd_;
    bool reportsKeys_ = false;
    bool stampsTime_ = false;
    bool skipsReport_ = false;
    bool missedEvents_ = false;
    std::optional<HeldKeys> held_;  // nothing where the device can't tell
};

}  // namespace pelora

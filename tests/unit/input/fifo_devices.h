// Named pipes that stand for evdev devices: what is written to one, its reader reads as events.
#pragma once

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "input/evdev_device.h"
#include "rig/temporary_folder.h"

namespace pelora {

// Devices "event0" to "event<count - 1>", which report keys unless the test says otherwise.
class FifoDevices {
  public:
    explicit FifoDevices(int count) {
        for (int number = 0; number < count; ++number) {
            plugIn();
        }
    }

    // One more, and the last one again after it was unplugged.
    void plugIn() {
        const std::string path = folder_.file("event" + std::to_string(pipes_.size()));
        if (mkfifo(path.c_str(), 0600) != 0) {
            throw std::runtime_error("mkfifo failed");
        }
        // Both ends, so that neither side ever sees the other's absence.
        pipes_.emplace_back(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    }
    // The last one: its reader meets the end of the pipe.
    void unplug() {
        pipes_.pop_back();
        unlink(folder_.file("event" + std::to_string(pipes_.size())).c_str());
    }

    EvdevDevices devices() const {
        return {folder_.path(), [](int) { return true; }};
    }
    // The same, and the times that are sent with the events are those of CLOCK_MONOTONIC.
    EvdevDevices stampingDevices() const {
        EvdevDevices stamping = devices();
        stamping.stampsMonotonicTime = [](int) { return true; };
        return stamping;
    }
    const rig::TemporaryFolder& folder() const { return folder_; }

    void send(int device, int type, int code, int value, int64_t timeUs = 0) {
        input_event event{};
        event.input_event_sec = timeUs / 1'000'000;
        event.input_event_usec = timeUs % 1'000'000;
        event.type = static_cast<decltype(event.type)>(type);
        event.code = static_cast<decltype(event.code)>(code);
        event.value = value;
        sendBytes(device, &event, sizeof event);
    }
    void sendBytes(int device, const void* bytes, size_t count) {
        const int fd = pipes_.at(static_cast<size_t>(device)).get();
        if (write(fd, bytes, count) != static_cast<ssize_t>(count)) {
            throw std::runtime_error("the pipe is full");
        }
    }
    // The bytes that haven't been read yet.
    int waiting(int device) const {
        int bytes = 0;
        if (ioctl(pipes_.at(static_cast<size_t>(device)).get(), FIONREAD, &bytes) != 0) {
            throw std::runtime_error("FIONREAD failed");
        }
        return bytes;
    }
    // Whether every event that was sent has been read.
    bool drained() const {
        for (int device = 0; device < static_cast<int>(pipes_.size()); ++device) {
            if (waiting(device) != 0) {
                return false;
            }
        }
        return true;
    }

  private:
    rig::TemporaryFolder folder_;
    std::vector<UniqueFd> pipes_;
};

}  // namespace pelora

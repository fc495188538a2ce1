// Named pipes that stand for evdev devices: what is written to one, its reader reads as events.
#pragma once

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "input/evdev_reader.h"
#include "rig/temporary_folder.h"

namespace pelora {

// Devices "event0" to "event<count - 1>", which report keys unless the test says otherwise.
class FifoDevices {
  public:
    explicit FifoDevices(int count) {
        for (int number = 0; number < count; ++number) {
            const std::string path = folder_.file("event" + std::to_string(number));
            if (mkfifo(path.c_str(), 0600) != 0) {
                throw std::runtime_error("mkfifo failed");
            }
            // Both ends, so that neither side ever sees the other's absence.
            pipes_.emplace_back(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        }
    }

    EvdevDevices devices() const {
        return {folder_.path(), [](int) { return true; }};
    }
    const rig::TemporaryFolder& folder() const { return folder_; }

    void send(int device, int type, int code, int value) {
        input_event event{};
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
    // Whether every event that was sent has been read.
    bool drained();

  private:
    rig::TemporaryFolder folder_;
    std::vector<UniqueFd> pipes_;
};

}  // namespace pelora

#include <sys/ioctl.h>

inline bool pelora::FifoDevices::drained() {
    for (const UniqueFd& pipe : pipes_) {
        int waiting = 0;
        if (ioctl(pipe.get(), FIONREAD, &waiting) != 0 || waiting != 0) {
            return false;
        }
    }
    return true;
}

// The thread that reads every evdev device: the structure that both evdev trackers stand on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "input/evdev_device.h"
#include "input/input_events.h"

namespace pelora {

class EvdevDeviceSet;

// Lives on its owner's thread. While active, one reader thread waits in poll(2) for all devices;
// where nothing is pressed, it doesn't run, however a mouse is moved.
class EvdevReader {
  public:
    // Called on the reader thread, in the order of the events' time over all devices. `wallClockMs`
    // is that time, in milliseconds since the Unix epoch. An event whose handling throws is lost.
    using EventHandler = std::function<void(const InputEvent& event, int64_t wallClockMs)>;

    // `ownerName` begins the messages of start() and stop().
    EvdevReader(std::string ownerName, EvdevDevices devices, EventHandler handler);
    // Ends the thread if it still runs.
    ~EvdevReader();
    EvdevReader(const EvdevReader&) = delete;
    EvdevReader& operator=(const EvdevReader&) = delete;

    // Calls `clear` when nothing speaks against starting, then begins to read. Throws "<ownerName>.
    // start called while already active", "opendir failed for <folder>" or "eventfd failed for
    // <ownerName>: <error>".
    void start(const std::function<void()>& clear);
    // Returns when everything that happened before was handled; nothing is afterwards. The devices
    // are closed behind it, which takes the kernel some 30 ms. Throws "<ownerName>.stop called
    // while not active".
    void stop();

  private:
    void run(std::promise<void> finished) noexcept;
    void readUntilWoken(EvdevDeviceSet& devices);
    void handle(const InputEvent& event, int64_t wallClockMs) noexcept;
    void wakeThread() const noexcept;

    const std::string ownerName_;
    const EvdevDevices devices_;
    const EventHandler handler_;
    std::atomic<bool> active_{false};
    UniqueFd wake_;  // an eventfd that ends the reading
    std::future<void> finished_;
    std::thread readerThread_;
};

}  // namespace pelora

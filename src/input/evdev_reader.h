// The threads that read every evdev device: the structure that both evdev trackers stand on.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

struct input_event;

namespace pelora {

// Where the devices are found. Tests put a folder of their own here, whose FIFOs stand for devices.
struct EvdevDevices {
    std::string folder = "/dev/input";
    // Whether an open device reports key events; null asks the kernel (EVIOCGBIT).
    std::function<bool(int fd)> reportsKeys;
};

// Lives on its owner's thread. While active, one reader thread finds the devices and one thread a
// device reads it; all of them poll with sched_yield(2) in the lowest scheduling class.
class EvdevReader {
  public:
    // Called on the devices' threads, several at once. An exception ends that device's thread.
    using EventHandler = std::function<void(const input_event& event)>;

    // `ownerName` begins the messages of start() and stop().
    EvdevReader(std::string ownerName, EvdevDevices devices, EventHandler handler);
    // Ends the threads if they still run.
    ~EvdevReader();
    EvdevReader(const EvdevReader&) = delete;
    EvdevReader& operator=(const EvdevReader&) = delete;

    // Calls `clear` when nothing speaks against starting, then begins to read. Throws "<ownerName>.
    // start called while already active" or "opendir failed for <folder>".
    void start(const std::function<void()>& clear);
    // Returns when every thread has ended. Throws "<ownerName>.stop called while not active".
    void stop();

  private:
    void readDevices() noexcept;
    void readDevice(const std::string& path) noexcept;
    void pollEvents(int fd) const;
    bool hasKeys(int fd) const;
    void yieldWhileActive() const;

    const std::string ownerName_;
    const EvdevDevices devices_;
    const EventHandler handler_;
    std::atomic<bool> active_{false};
    std::thread readerThread_;
};

}  // namespace pelora

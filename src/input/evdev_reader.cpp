#include "input/evdev_reader.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "base/directory.h"
#include "base/thread_priority.h"
#include "base/unique_fd.h"

namespace pelora {
namespace {

static_assert(sizeof(input_event) == 24, "the kernel's records on a 64-bit machine");

// The event types that a device reports, as a bit set (bit 1 is EV_KEY).
bool kernelReportsKeys(int fd) {
    uint64_t types = 0;
    return ioctl(fd, EVIOCGBIT(0, sizeof types), &types) >= 0 && (types & (1U << EV_KEY)) != 0;
}

std::vector<std::string> devicePaths(const std::string& folder) {
    std::vector<std::string> paths;
    for (const std::string& name : directoryEntries(folder).value_or(std::vector<std::string>())) {
        if (name.starts_with("event")) {
            paths.push_back(folder + "/" + name);
        }
    }
    return paths;
}

}  // namespace

EvdevReader::EvdevReader(std::string ownerName, EvdevDevices devices, EventHandler handler)
    : ownerName_(std::move(ownerName)),
      devices_(std::move(devices)),
      handler_(std::move(handler)) {}

EvdevReader::~EvdevReader() {
    if (active_.exchange(false)) {
        readerThread_.join();
    }
}

void EvdevReader::start(const std::function<void()>& clear) {
    if (active_) {
        throwContractError(ownerName_ + ".start called while already active");
    }
    if (!directoryEntries(devices_.folder)) {
        throwContractError("opendir failed for " + devices_.folder);
    }
    clear();
    active_.exchange(true);
    try {
        readerThread_ = std::thread([this] { readDevices(); });
    } catch (const std::exception&) {
        // No thread could be had: the tracker must not seem active with nothing to join.
        active_ = false;
        throw;
    }
}

void EvdevReader::stop() {
    if (!active_.exchange(false)) {
        throwContractError(ownerName_ + ".stop called while not active");
    }
    readerThread_.join();
}

void EvdevReader::readDevices() noexcept {
    lowerCurrentThreadPriority();
    std::vector<std::thread> deviceThreads;
    try {
        for (const std::string& path : devicePaths(devices_.folder)) {
            deviceThreads.emplace_back([this, path] { readDevice(path); });
        }
    } catch (const std::exception& error) {
        // Too many threads or too little memory: what was started goes on, the rest is skipped, and
        // the host lives.
        linuxDebugLog(ownerName_ + ": not every device is read: " + error.what());
    }
    yieldWhileActive();
    for (std::thread& thread : deviceThreads) {
        thread.join();
    }
}

void EvdevReader::readDevice(const std::string& path) noexcept {
    lowerCurrentThreadPriority();
    const UniqueFd device(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    try {
        if (device && hasKeys(device.get()) && active_) {
            pollEvents(device.get());
        }
    } catch (const std::exception& error) {
        linuxDebugLog(ownerName_ + ": reading " + path + " ended: " + error.what());
    }
}

void EvdevReader::pollEvents(int fd) const {
    while (active_) {
        input_event event{};
        const ssize_t count = read(fd, &event, sizeof event);
        if (count == static_cast<ssize_t>(sizeof event)) {
            handler_(event);
            continue;
        }
        if (count < 0 && errno != EAGAIN && errno != EINTR) {
            return;  // ENODEV: it was unplugged and will never deliver again
        }
        sched_yield();
    }
}

bool EvdevReader::hasKeys(int fd) const {
    return devices_.reportsKeys ? devices_.reportsKeys(fd) : kernelReportsKeys(fd);
}

void EvdevReader::yieldWhileActive() const {
    while (active_) {
        sched_yield();
    }
}

}  // namespace pelora

#include "input/evdev_reader.h"

#include <sys/eventfd.h>

#include <cerrno>
#include <exception>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "base/directory.h"
#include "input/evdev_device_set.h"

namespace pelora {

EvdevReader::EvdevReader(std::string ownerName, EvdevDevices devices, EventHandler handler)
    : ownerName_(std::move(ownerName)),
      devices_(std::move(devices)),
      handler_(std::move(handler)) {}

EvdevReader::~EvdevReader() {
    if (readerThread_.joinable()) {
        wakeThread();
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
    if (readerThread_.joinable()) {
        readerThread_.join();  // it may still be closing the devices of the last time
    }
    wake_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake_) {
        throwContractError("eventfd failed for " + ownerName_ + ": " +
                           std::generic_category().message(errno));
    }
    clear();
    std::promise<void> finished;
    finished_ = finished.get_future();
    readerThread_ =
        std::thread([this, ended = std::move(finished)]() mutable { run(std::move(ended)); });
    active_.exchange(true);
}

void EvdevReader::stop() {
    if (!active_.exchange(false)) {
        throwContractError(ownerName_ + ".stop called while not active");
    }
    wakeThread();
    finished_.wait();
}

void EvdevReader::run(std::promise<void> finished) noexcept {
    std::optional<EvdevDeviceSet> devices;
    try {
        devices.emplace(devices_, ownerName_);
        readUntilWoken(*devices);
    } catch (const std::exception& error) {
        linuxDebugLog(ownerName_ + ": reading ended: " + error.what());
    }
    // Closing the devices is slow, and nobody has to wait for it.
    finished.set_value();
}

void EvdevReader::readUntilWoken(EvdevDeviceSet& devices) {
    InputEventOrder order;
    WallClockOfEvents wallClock;
    for (bool last = false;;) {
        // What one device reports now may have happened before what another has reported already.
        // So an event is handled once all devices have been asked after it happened: a round later.
        const int64_t roundBeganUs = monotonicNowUs();
        const bool woken = devices.read(wake_.get(), order.empty() && !last, order.incoming());
        wallClock.update();
        const int64_t untilUs = last ? std::numeric_limits<int64_t>::max() : roundBeganUs;
        for (const InputEvent& event : order.takeBefore(untilUs)) {
            handle(event, wallClock.milliseconds(event.timeUs));
        }
        if (last) {
            return;
        }
        last = woken;
    }
}

void EvdevReader::handle(const InputEvent& event, int64_t wallClockMs) noexcept {
    try {
        handler_(event, wallClockMs);
    } catch (const std::exception& error) {
        linuxDebugLog(ownerName_ + ": an event is lost: " + error.what());
    }
}

void EvdevReader::wakeThread() const noexcept {
    // Cannot fail: the counter is far from its limit.
    static_cast<void>(eventfd_write(wake_.get(), 1));
}

}  // namespace pelora

#include "input/evdev_device_set.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "base/directory.h"

namespace pelora {
namespace {

// What poll(2) waits for, besides the devices that follow.
constexpr size_t kWakeEntry = 0;
constexpr size_t kFolderEntry = 1;
constexpr size_t kFirstDeviceEntry = 2;

std::string errorText(int error) {
    return std::generic_category().message(error);
}

}  // namespace

EvdevDeviceSet::EvdevDeviceSet(const EvdevDevices& devices, const std::string& ownerName)
    : devices_(devices) {
    // First, so that no device can come unseen.
    watchFolder(ownerName);
    openDevices();
}

EvdevDeviceSet::~EvdevDeviceSet() {
    for (EvdevDevice& device : open_) {
        closer_.close(device.release());
    }
}

bool EvdevDeviceSet::read(int wakeFd, bool wait, std::vector<InputEvent>& events) {
    entries_.assign({{wakeFd, POLLIN, 0}, {folderWatch_.get(), POLLIN, 0}});
    for (const EvdevDevice& device : open_) {
        entries_.push_back({device.fd(), POLLIN, 0});
    }
    while (poll(entries_.data(), entries_.size(), wait ? -1 : 0) < 0) {
        if (errno != EINTR) {
            throwContractError("poll failed for input devices: " + errorText(errno));
        }
    }
    readDevices(events);
    if (entries_[kFolderEntry].revents != 0) {
        openNewDevices();
    }
    return entries_[kWakeEntry].revents != 0;
}

void EvdevDeviceSet::readDevices(std::vector<InputEvent>& events) {
    for (size_t index = 0; index < open_.size(); ++index) {
        EvdevDevice& device = open_[index];
        if (entries_[kFirstDeviceEntry + index].revents != 0 && !device.read(events)) {
            closer_.close(device.release());
        }
    }
    std::erase_if(open_, [](const EvdevDevice& device) { return !device.isOpen(); });
}

void EvdevDeviceSet::watchFolder(const std::string& ownerName) {
    folderWatch_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    // A node is there before its reader may open it: that changes its attributes.
    constexpr uint32_t kWhatMakesDevices = IN_CREATE | IN_MOVED_TO | IN_ATTRIB;
    if (!folderWatch_ || inotify_add_watch(folderWatch_.get(), devices_.folder.c_str(),
                                           kWhatMakesDevices | IN_ONLYDIR) < 0) {
        linuxDebugLog(ownerName + ": devices that come later are not read: " + errorText(errno));
        folderWatch_.reset();  // poll(2) passes over -1
    }
}

void EvdevDeviceSet::openDevices() {
    for (const std::string& name :
         directoryEntries(devices_.folder).value_or(std::vector<std::string>())) {
        open(name);
    }
}

void EvdevDeviceSet::openNewDevices() {
    alignas(inotify_event) std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t bytes = ::read(folderWatch_.get(), buffer.data(), buffer.size());
        if (bytes <= 0) {
            return;
        }
        for (size_t at = 0; at < static_cast<size_t>(bytes);) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + at, sizeof event);
            if (event.len > 0) {
                open(buffer.data() + at + sizeof event);
            }
            at += sizeof event + event.len;
        }
    }
}

void EvdevDeviceSet::open(const std::string& name) {
    const bool known = std::any_of(open_.begin(), open_.end(), [&](const EvdevDevice& device) {
        return device.name() == name;
    });
    if (known || !name.starts_with("event")) {
        return;
    }
    EvdevDevice device(devices_, name);
    if (device.isOpen() && device.reportsKeys()) {
        open_.push_back(std::move(device));
    } else if (device.isOpen()) {
        closer_.close(device.release());
    }
}

}  // namespace pelora

#include "rig/guest/uinput_device.h"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "rig/child_process.h"

namespace rig {
namespace {

std::string nodeOf(const std::string& sysfsName) {
    const std::filesystem::path folder = "/sys/devices/virtual/input/" + sysfsName;
    std::string node;
    waitUntil([&] {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename();
            if (name.starts_with("event") && std::filesystem::exists("/dev/input/" + name)) {
                node = "/dev/input/" + name;
            }
        }
        return !node.empty();
    });
    return node;
}

}  // namespace

UinputDevice::UinputDevice(const std::string& name, const InputAbilities& abilities)
    : uinput_(open("/dev/uinput", O_WRONLY | O_CLOEXEC)) {
    if (!abilities.keys.empty()) {
        control(UI_SET_EVBIT, EV_KEY);
    }
    for (const int key : abilities.keys) {
        control(UI_SET_KEYBIT, key);
    }
    if (!abilities.relativeAxes.empty()) {
        control(UI_SET_EVBIT, EV_REL);
    }
    for (const int axis : abilities.relativeAxes) {
        control(UI_SET_RELBIT, axis);
    }
    if (abilities.autoRepeat) {
        control(UI_SET_EVBIT, EV_REP);
    }
    uinput_setup setup{};
    setup.id.bustype = BUS_USB;
    std::strncpy(setup.name, name.c_str(), sizeof setup.name - 1);
    char sysfsName[64] = {};
    if (ioctl(uinput_.get(), UI_DEV_SETUP, &setup) != 0 ||
        ioctl(uinput_.get(), UI_DEV_CREATE) != 0 ||
        ioctl(uinput_.get(), UI_GET_SYSNAME(sizeof sysfsName), sysfsName) < 0) {
        throw std::runtime_error("uinput makes no device");
    }
    path_ = nodeOf(sysfsName);
}

UinputDevice::~UinputDevice() {
    unplug();
}

void UinputDevice::send(int type, int code, int value) {
    input_event events[2] = {};
    events[0].type = static_cast<decltype(events[0].type)>(type);
    events[0].code = static_cast<decltype(events[0].code)>(code);
    events[0].value = value;
    events[1].type = EV_SYN;
    events[1].code = SYN_REPORT;
    if (write(uinput_.get(), events, sizeof events) != static_cast<ssize_t>(sizeof events)) {
        throw std::runtime_error("uinput takes no event");
    }
}

void UinputDevice::unplug() {
    if (uinput_) {
        ioctl(uinput_.get(), UI_DEV_DESTROY);
        uinput_.reset();
    }
}

void UinputDevice::control(unsigned long request, int value) {
    if (ioctl(uinput_.get(), request, value) != 0) {
        throw std::runtime_error("uinput refuses an ability");
    }
}

}  // namespace rig

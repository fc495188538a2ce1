#include "input/evdev_click_tracker.h"

#include <linux/input.h>

#include <utility>

#include "base/clocks.h"

namespace pelora {
namespace {

struct Button {
    int code;
    ClickType released;
    ClickType pressed;
};

constexpr Button kButtons[] = {
    {BTN_LEFT, kLeftReleased, kLeftPressed},
    {BTN_RIGHT, kRightReleased, kRightPressed},
    {BTN_MIDDLE, kMiddleReleased, kMiddlePressed},
};

}  // namespace

LinuxEvdevClickTracker::LinuxEvdevClickTracker(EvdevDevices devices)
    : reader_("LinuxEvdevClickTracker",
              std::move(devices),
              [this](const InputEvent& event, int64_t wallClockMs) {
                  handleEvent(event, wallClockMs);
              }) {}

void LinuxEvdevClickTracker::start() {
    reader_.start([this] {
        const MutexLock lock(clicksMutex_);
        clicks_.clear();
    });
}

std::vector<CursorClickSample> LinuxEvdevClickTracker::stop() {
    reader_.stop();
    const MutexLock lock(clicksMutex_);
    return clicks_;
}

void LinuxEvdevClickTracker::setPosition(double x, double y) {
    const MutexLock lock(positionMutex_);
    positionX_ = x;
    positionY_ = y;
}

void LinuxEvdevClickTracker::recordClick(int type, double amount) {
    recordClickAt(type, amount, wallClockNowMs());
}

void LinuxEvdevClickTracker::recordClickAt(int type, double amount, int64_t wallClockMs) {
    CursorClickSample click;
    click.type = type;
    click.amount = amount;
    {
        const MutexLock lock(positionMutex_);
        click.x = positionX_;
        click.y = positionY_;
    }
    click.timestamp = static_cast<double>(wallClockMs);
    const MutexLock lock(clicksMutex_);
    clicks_.push_back(click);
}

void LinuxEvdevClickTracker::handleEvent(const InputEvent& event, int64_t wallClockMs) {
    if (event.type == EV_REL && event.code == REL_WHEEL) {
        recordClickAt(kWheel, event.value, wallClockMs);
        return;
    }
    if (event.type != EV_KEY || (event.value != 0 && event.value != 1)) {
        return;
    }
    for (const Button& button : kButtons) {
        if (event.code == button.code) {
            recordClickAt(event.value == 1 ? button.pressed : button.released, 0, wallClockMs);
        }
    }
}

}  // namespace pelora

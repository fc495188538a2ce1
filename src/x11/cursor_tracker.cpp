#include "x11/cursor_tracker.h"

#include "base/clocks.h"
#include "base/contract_error.h"
#include "x11/requests.h"

namespace pelora {
namespace {

struct ButtonCodes {
    uint32_t mask;
    ClickType pressed;
    ClickType released;
};

// In the order in which simultaneous changes are reported. X counts left, middle, right.
constexpr ButtonCodes kButtonCodes[] = {
    {Button1Mask, kLeftPressed, kLeftReleased},
    {Button2Mask, kMiddlePressed, kMiddleReleased},
    {Button3Mask, kRightPressed, kRightReleased},
};

}  // namespace

void X11CursorTracker::start() {
    if (display_ == nullptr) {
        throwContractError("X11CursorTracker requires display");
    }
    if (active_) {
        throwContractError("X11CursorTracker.start called while already active");
    }
    data_.movement.clear();
    data_.clicks.clear();
    hasPrevious_ = false;
    previousMask_ = 0;
    active_ = true;
}

CursorDataRecord X11CursorTracker::stop() {
    if (!active_) {
        throwContractError("X11CursorTracker.stop called while not active");
    }
    active_ = false;
    return data_;
}

void X11CursorTracker::sample() {
    if (!active_) {
        return;
    }
    X11Requests requests(display_);
    const auto pointer = requests.answer<xcb_query_pointer_reply_t>(xcb_query_pointer(
        requests.connection(), static_cast<xcb_window_t>(DefaultRootWindow(display_))));
    if (!pointer || pointer->same_screen == 0) {
        throwContractError("XQueryPointer failed");
    }
    const uint32_t mask = pointer->mask;
    if (hasPrevious_) {
        recordButtonTransition(previousMask_, mask, pointer->root_x, pointer->root_y);
    }
    hasPrevious_ = true;
    previousMask_ = mask;
    CursorMovementSample movement;
    movement.x = pointer->root_x;
    movement.y = pointer->root_y;
    movement.timestamp = static_cast<double>(wallClockNowMs());
    data_.movement.push_back(movement);
}

void X11CursorTracker::recordButtonTransition(uint32_t previousMask,
                                              uint32_t currentMask,
                                              double x,
                                              double y) {
    // One time for all changes: they were seen at once.
    const auto timestampMs = static_cast<double>(wallClockNowMs());
    for (const ButtonCodes& button : kButtonCodes) {
        const bool before = (previousMask & button.mask) != 0;
        const bool now = (currentMask & button.mask) != 0;
        if (before != now) {
            CursorClickSample click;
            click.type = now ? button.pressed : button.released;
            click.x = x;
            click.y = y;
            click.timestamp = timestampMs;
            data_.clicks.push_back(click);
        }
    }
}

}  // namespace pelora

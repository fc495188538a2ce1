// What we keep about a connection beside what Xlib and XCB keep. Only for .cpp files of this
// folder.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/unique_fd.h"
#include "x11/x11_types.h"

namespace pelora {

struct X11DisplayState {
    // An eventfd that is readable once the waiting was interrupted; none where waits can't be.
    UniqueFd wake;
    std::atomic<bool> interrupted{false};
    // A wait was given up: the answers that are still to come belong to nobody.
    std::atomic<bool> abandoned{false};

    // Held by the thread that has an operation under way: of several threads that wait for answers
    // at once, XCB leaves some asleep for ever when the server goes away.
    std::recursive_mutex operation;
    // The type of the event that tells of a new shape of the pointer (0: the server has none), and
    // how many of them came. Guarded by `operation`.
    uint8_t pointerEvent = 0;
    uint64_t pointerChanges = 0;
    // By name: they hold for as long as the connection does. Guarded by `operation`.
    std::map<std::string, uint32_t> atoms;
};

// Null for displays that display.h didn't open. Stays where it is until the display is closed.
X11DisplayState* x11StateOf(X11Display* display) noexcept;

}  // namespace pelora

// Which displays are in our care, and which of them have lost their server.
#include "x11/io_error.h"

#include <unistd.h>
#include <map>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "base/mutex.h"
#include "x11/x11_handles.h"

namespace pelora {
namespace {

struct Care {
    // True once the server has gone.
    std::map<X11Display*, bool> displays;
    // The I/O-error handler of everybody else.
    XIOErrorHandler previous = nullptr;
};
Mutex gCareMutex;

// Never destroyed: connections of other threads may still break while the process exits.
Care& care() REQUIRES(gCareMutex) {
    static auto* const instance = new Care;
    return *instance;
}

// Xlib's default prints a line and exits; for our displays both are left out.
int handleIoError(Display* display) noexcept {
    XIOErrorHandler previous = nullptr;
    {
        const MutexLock lock(gCareMutex);
        if (care().displays.count(display) != 0) {
            return 0;
        }
        previous = care().previous;
    }
    return previous != nullptr ? previous(display) : 0;
}

// Xlib calls this instead of exit(), with the display's user lock held on purpose, for ever: every
// other thread that uses the connection would wait for it.
void noteLoss(Display* display, void*) noexcept {
    {
        const MutexLock lock(gCareMutex);
        const auto found = care().displays.find(display);
        if (found != care().displays.end()) {
            found->second = true;
        }
    }
    XUnlockDisplay(display);
    linuxDebugLog(kX11ConnectionLostMessage);
}

}  // namespace

void x11TakeIoErrorHandler() noexcept {
    const MutexLock lock(gCareMutex);
    const XIOErrorHandler current = XSetIOErrorHandler(handleIoError);
    if (current != handleIoError) {
        care().previous = current;
    }
}

void x11GuardAgainstIoErrors(X11Display* display) {
    {
        const MutexLock lock(gCareMutex);
        care().displays[display] = false;
    }
    XSetIOErrorExitHandler(display, noteLoss, nullptr);
    x11TakeIoErrorHandler();
}

bool x11IsDisplayLost(X11Display* display) noexcept {
    const MutexLock lock(gCareMutex);
    const auto found = care().displays.find(display);
    return found != care().displays.end() && found->second;
}

void x11RequireLiveDisplay(X11Display* display) {
    if (x11IsDisplayLost(display)) {
        throwContractError(kX11ConnectionLostMessage);
    }
}

void x11CloseDisplay(X11Display* display) noexcept {
    if (display == nullptr) {
        return;
    }
    if (x11IsDisplayLost(display)) {
        // XCloseDisplay() calls every extension's hook, and one whose first call met the loss has
        // left its record half made: libXext then follows a dangling pointer. Only the descriptor
        // goes; the memory stays, and so does our note, as no other display can have this address.
        close(ConnectionNumber(display));
        return;
    }
    XCloseDisplay(display);
    const MutexLock lock(gCareMutex);
    care().displays.erase(display);
}

}  // namespace pelora

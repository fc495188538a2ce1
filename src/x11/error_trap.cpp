// One handler function for all traps; what it records belongs to the one trap that is active.
#include "x11/error_trap.h"

#include <array>
#include <cassert>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "base/mutex.h"
#include "x11/io_error.h"
#include "x11/x11_handles.h"

namespace pelora {
namespace {

constexpr std::array<const char*, 6> kPrefixes = {
    "X11 shm capture error ", "X11 composite capture error ", "X11 stacked capture error ",
    "X11 get image error ",   "X11 discovery error ",         "X11 overlay error ",
};
constexpr size_t kErrorTextBytes = 256;

// Held for the whole life of a trap.
std::mutex gTrapMutex;

thread_local bool tHoldsTrap = false;

std::unique_lock<std::mutex> takeTrapMutex() {
    assert(!tHoldsTrap);
    std::unique_lock<std::mutex> lock(gTrapMutex);
    return lock;
}

// What the handler needs. With a connection that several threads share, Xlib calls the handler on
// whichever thread reads the error, so that this has a lock of its own, held for moments only.
struct ActiveTrap {
    X11Display* display = nullptr;
    X11ErrorKind kind = X11ErrorKind::ShmCapture;
    XErrorHandler previous = nullptr;
    std::string message;
};
Mutex gActiveMutex;
ActiveTrap gActive GUARDED_BY(gActiveMutex);

std::string& lastErrorMessage(X11ErrorKind kind) {
    thread_local std::array<std::string, kPrefixes.size()> messages;
    return messages[static_cast<size_t>(kind)];
}

std::string describe(const char* prefix, X11Display* display, const XErrorEvent* event) {
    if (event == nullptr) {
        return std::string(prefix) + "event is null";
    }
    std::array<char, kErrorTextBytes> text{};
    XGetErrorText(display, event->error_code, text.data(), static_cast<int>(text.size()) - 1);
    return prefix + std::to_string(event->error_code) + ": " + text.data();
}

int recordError(Display* display, XErrorEvent* event) {
    XErrorHandler previous = nullptr;
    const char* prefix = nullptr;
    {
        const MutexLock lock(gActiveMutex);
        if (gActive.display != nullptr && (event == nullptr || gActive.display == display)) {
            prefix = kPrefixes[static_cast<size_t>(gActive.kind)];
        }
        previous = gActive.previous;
    }
    if (prefix == nullptr) {
        // Another display's error is for the host's own handler. Without one the trap ended while
        // Xlib was on its way here: nobody waits for this error, and Xlib's default would exit.
        return previous != nullptr ? previous(display, event) : 0;
    }
    std::string message = describe(prefix, display, event);
    const MutexLock lock(gActiveMutex);
    if (gActive.display != nullptr) {
        gActive.message = std::move(message);
    }
    return 0;
}

}  // namespace

X11ErrorTrap::X11ErrorTrap(X11Display* display, X11ErrorKind kind)
    : display_(display), kind_(kind), lock_(takeTrapMutex()) {
    x11RequireLiveDisplay(display);
    x11TakeIoErrorHandler();
    tHoldsTrap = true;
    lastErrorMessage(kind).clear();
    const MutexLock lock(gActiveMutex);
    assert(gActive.display == nullptr);
    gActive.display = display;
    gActive.kind = kind;
    gActive.message.clear();
    gActive.previous = XSetErrorHandler(recordError);
}

X11ErrorTrap::~X11ErrorTrap() {
    if (lock_.owns_lock()) {
        sync();
        restore();
    }
}

std::string X11ErrorTrap::finish() {
    sync();
    return finishAnswered();
}

std::string X11ErrorTrap::finishAnswered() {
    assert(lock_.owns_lock());
    restore();
    x11RequireLiveDisplay(display_);
    return lastErrorMessage(kind_);
}

void X11ErrorTrap::sync() noexcept {
    if (!x11IsDisplayLost(display_)) {
        XSync(display_, False);
    }
}

void X11ErrorTrap::restore() noexcept {
    {
        const MutexLock lock(gActiveMutex);
        const XErrorHandler current = XSetErrorHandler(gActive.previous);
        if (current != recordError) {
            // The host put its own handler in our place meanwhile: it stays.
            XSetErrorHandler(current);
        }
        lastErrorMessage(kind_) = std::move(gActive.message);
        gActive = ActiveTrap();
    }
    tHoldsTrap = false;
    lock_.unlock();
}

const std::string& x11LastErrorMessage(X11ErrorKind kind) {
    return lastErrorMessage(kind);
}

}  // namespace pelora

// Opening connections, and closing them without a word to the server.
#include "x11/display.h"

#include <X11/Xlib-xcb.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "base/broken_pipe.h"
#include "base/contract_error.h"
#include "base/debug_log.h"
#include "base/mutex.h"
#include "x11/display_state.h"
#include "x11/x11_handles.h"

// Last, for its macros; see endXlibsPart().
#include <X11/Xlibint.h>
#undef min
#undef max

namespace pelora {
namespace {

struct Registry {
    Mutex mutex;
    std::map<X11Display*, std::unique_ptr<X11DisplayState>> states GUARDED_BY(mutex);
};

// Never destroyed: connections are closed by destructors that run while the process exits.
Registry& registry() {
    static auto* const instance = new Registry;
    return *instance;
}

// Xlib calls this instead of exit(), should anybody make it talk to a server that has gone, with
// the display's user lock held for ever: the other threads of the connection would wait for it.
void survive(Display* display, void*) noexcept {
    XUnlockDisplay(display);
    linuxDebugLog(kX11ConnectionLostMessage);
}

// Whatever may ask the server by itself later is asked for now, while nothing can interrupt us.
void settle(Display* display) {
    // Nobody waits for events, and XCB gives them to us to be thrown away.
    XSetEventQueueOwner(display, XCBOwnsEventQueue);
    XSetIOErrorExitHandler(display, survive, nullptr);
    xcb_connection_t* const connection = XGetXCBConnection(display);
    // The first request also takes the socket over from Xlib, for good.
    const auto extensions = {&xcb_shm_id, &xcb_composite_id, &xcb_randr_id, &xcb_xfixes_id};
    for (xcb_extension_t* extension : extensions) {
        xcb_prefetch_extension_data(connection, extension);
    }
    for (xcb_extension_t* extension : extensions) {
        xcb_get_extension_data(connection, extension);
    }
}

std::unique_ptr<X11DisplayState> newState(Display* display) {
    auto state = std::make_unique<X11DisplayState>();
    const xcb_query_extension_reply_t* const xfixes =
        xcb_get_extension_data(XGetXCBConnection(display), &xcb_xfixes_id);
    if (xfixes != nullptr && xfixes->present != 0) {
        state->pointerEvent = xfixes->first_event + XCB_XFIXES_CURSOR_NOTIFY;
    }
    return state;
}

XDisplayPtr open(const char* name) {
    x11EnsureThreadingInitialized();
    const BrokenPipesIgnored brokenPipes;
    XDisplayPtr display(XOpenDisplay(name));
    if (display == nullptr) {
        return nullptr;
    }
    settle(display.get());
    Registry& all = registry();
    const MutexLock lock(all.mutex);
    all.states[display.get()] = newState(display.get());
    return display;
}

XDisplayPtr openOrThrow(const char* name) {
    XDisplayPtr display = open(name);
    if (display == nullptr) {
        throwContractError("XOpenDisplay failed");
    }
    return display;
}

// XCloseDisplay() first frees things at the server and waits for it twice, which blocks while
// another client has grabbed it and ends the process where it has gone. A display that says that it
// is being closed already is only released; the server frees what was a client's by itself.
void endXlibsPart(Display* display) noexcept {
    display->flags = display->flags | XlibDisplayClosing;
    // It then leaves these to whoever began the closing.
    for (int index = 0; index < display->nscreens; ++index) {
        std::free(std::exchange(display->screens[index].default_gc, nullptr));
    }
    XCloseDisplay(display);
}

}  // namespace

void X11DisplayCloser::operator()(X11Display* display) const noexcept {
    x11CloseDisplay(display);
}

void x11EnsureThreadingInitialized() {
    static std::once_flag once;
    std::call_once(once, [] {
        linuxDebugLog("x11EnsureThreadingInitialized: calling XInitThreads");
        if (XInitThreads() == 0) {
            throwContractError("XInitThreads failed");
        }
        linuxDebugLog("x11EnsureThreadingInitialized: XInitThreads succeeded");
    });
}

XDisplayPtr x11OpenDisplayOrThrow() {
    x11EnsureThreadingInitialized();
    linuxDebugLog("x11OpenDisplayOrThrow: opening display");
    XDisplayPtr display = openOrThrow(nullptr);
    linuxDebugLog("x11OpenDisplayOrThrow: display opened");
    return display;
}

XDisplayPtr x11TryOpenDisplay() {
    return open(nullptr);
}

XDisplayPtr x11OpenSameDisplayOrThrow(X11Display* display) {
    return openOrThrow(DisplayString(display));
}

bool x11IsDisplayLost(X11Display* display) noexcept {
    return xcb_connection_has_error(XGetXCBConnection(display)) != 0;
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
    {
        Registry& all = registry();
        const MutexLock lock(all.mutex);
        all.states.erase(display);
    }
    const BrokenPipesIgnored brokenPipes;
    // What was asked for on the way out still goes to the server.
    xcb_flush(XGetXCBConnection(display));
    endXlibsPart(display);
}

X11DisplayState* x11StateOf(X11Display* display) noexcept {
    Registry& all = registry();
    const MutexLock lock(all.mutex);
    const auto found = all.states.find(display);
    return found != all.states.end() ? found->second.get() : nullptr;
}

X11Interruption::X11Interruption(X11Display* display) : display_(display) {
    X11DisplayState* const state = x11StateOf(display);
    if (state != nullptr && !state->wake) {
        // Without one, for want of descriptors, waits merely can't be ended early.
        state->wake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    }
}

void X11Interruption::raise() noexcept {
    X11DisplayState* const state = x11StateOf(display_);
    if (state == nullptr || !state->wake) {
        return;
    }
    state->interrupted = true;
    const uint64_t one = 1;
    // Full only after as many calls as fit into 64 bits.
    [[maybe_unused]] const ssize_t written = write(state->wake.get(), &one, sizeof one);
}

}  // namespace pelora

// Opening connections.
#include "x11/display.h"

#include <mutex>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "x11/io_error.h"
#include "x11/x11_handles.h"

namespace pelora {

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
    XDisplayPtr display(XOpenDisplay(nullptr));
    if (display == nullptr) {
        throwContractError("XOpenDisplay failed");
    }
    x11GuardAgainstIoErrors(display.get());
    linuxDebugLog("x11OpenDisplayOrThrow: display opened");
    return display;
}

}  // namespace pelora

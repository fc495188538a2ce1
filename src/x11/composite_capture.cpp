#include "x11/composite_capture.h"

#include <X11/extensions/Xcomposite.h>
#include <cstdint>
#include <string>
#include <utility>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "x11/error_trap.h"
#include "x11/io_error.h"
#include "x11/shm_capture.h"
#include "x11/stacked_capture.h"
#include "x11/x11_handles.h"

namespace pelora {
namespace {

template <typename Call>
std::string compositeTrapped(X11Display* display, Call&& call) {
    return x11Trapped(display, X11ErrorKind::CompositeCapture, std::forward<Call>(call));
}

// What the server itself says to a grab that leaves its drawable.
[[noreturn]] void throwRegionOutsideWindow(X11Display* display) {
    char text[256] = {};
    XGetErrorText(display, BadMatch, text, sizeof text - 1);
    throwContractError("X11 composite capture error " + std::to_string(BadMatch) + ": " + text);
}

// Whether the extension is there and can redirect and name pixmaps; the log says why not.
bool extensionUsable(X11Display* display, int& major, int& minor) {
    int eventBase = 0;
    int errorBase = 0;
    if (XCompositeQueryExtension(display, &eventBase, &errorBase) == False) {
        linuxDebugLog("X11CompositeCapture: XComposite extension unavailable");
        return false;
    }
    if (XCompositeQueryVersion(display, &major, &minor) == 0) {
        linuxDebugLog("X11CompositeCapture: XCompositeQueryVersion failed");
        return false;
    }
    if (major == 0 && minor < 2) {
        linuxDebugLog("X11CompositeCapture: XComposite version too old (need >= 0.2, got " +
                      std::to_string(major) + "." + std::to_string(minor) + ")");
        return false;
    }
    return true;
}

}  // namespace

X11CompositeCapture::X11CompositeCapture(X11Display* display, X11Id window)
    : display_(display), window_(window) {
    if (display == nullptr) {
        throwContractError("X11CompositeCapture requires display");
    }
    if (window == 0) {
        throwContractError("X11CompositeCapture requires window");
    }
    x11RequireLiveDisplay(display);
    int major = 0;
    int minor = 0;
    if (!extensionUsable(display, major, minor) || !redirect()) {
        return;
    }
    try {
        shmCapture_ = std::make_unique<X11ShmCapture>(display);
        watchGeometry();
    } catch (...) {
        // No destructor runs for a constructor that throws, and the redirect would stay.
        undoRedirect();
        throw;
    }
    active_ = true;
    linuxDebugLog("X11CompositeCapture: active for window " + std::to_string(window) +
                  " (XComposite " + std::to_string(major) + "." + std::to_string(minor) + ")");
}

X11CompositeCapture::~X11CompositeCapture() {
    try {
        releaseNamedPixmap();
    } catch (const std::exception& error) {
        linuxDebugLog(std::string("X11CompositeCapture: pixmap not freed: ") + error.what());
    }
    shmCapture_.reset();
    endWatch();
    undoRedirect();
}

bool X11CompositeCapture::redirect() {
    std::string message = compositeTrapped(display_, [this] {
        XCompositeRedirectWindow(display_, window_, CompositeRedirectAutomatic);
    });
    if (message.empty()) {
        redirectMode_ = kRedirectWindow;
        return true;
    }
    linuxDebugLog("X11CompositeCapture: window redirect failed: " + message +
                  "; trying subwindows");
    message = compositeTrapped(display_, [this] {
        XCompositeRedirectSubwindows(display_, window_, CompositeRedirectAutomatic);
    });
    if (message.empty()) {
        redirectMode_ = kRedirectSubwindows;
        return true;
    }
    linuxDebugLog("X11CompositeCapture: subwindows redirect failed: " + message);
    return false;
}

void X11CompositeCapture::undoRedirect() noexcept {
    const int mode = std::exchange(redirectMode_, kRedirectNone);
    if (mode == kRedirectNone) {
        return;
    }
    try {
        // Guarded: the server undoes the redirect of a window that goes away by itself, and then
        // answers this with BadWindow, which would end the process.
        const std::string message = compositeTrapped(display_, [this, mode] {
            if (mode == kRedirectWindow) {
                XCompositeUnredirectWindow(display_, window_, CompositeRedirectAutomatic);
            } else {
                XCompositeUnredirectSubwindows(display_, window_, CompositeRedirectAutomatic);
            }
        });
        if (!message.empty()) {
            linuxDebugLog("X11CompositeCapture: unredirect failed: " + message);
        }
    } catch (const std::exception& error) {
        linuxDebugLog(std::string("X11CompositeCapture: redirect not undone: ") + error.what());
    }
}

X11Image* X11CompositeCapture::grab(int x, int y, int width, int height) {
    if (!active_) {
        throwContractError("X11CompositeCapture.grab called while inactive");
    }
    if (shmCapture_ == nullptr) {
        throwContractError("X11CompositeCapture.grab requires shm capture");
    }
    X11Image* const image = grabAgain(x, y, width, height);
    return image != nullptr ? image : grabAnew(x, y, width, height);
}

// Selects the events that tell of a new size or border, so that it needn't be asked for before
// every grab. Without them it is asked for.
void X11CompositeCapture::watchGeometry() {
    watching_ = compositeTrapped(display_, [this] {
                    XSelectInput(display_, window_, StructureNotifyMask);
                }).empty();
}

// The connection outlives this: events that nobody takes would stay in its queue.
void X11CompositeCapture::endWatch() noexcept {
    if (!std::exchange(watching_, false)) {
        return;
    }
    try {
        compositeTrapped(display_, [this] {
            XSelectInput(display_, window_, NoEventMask);
            XSync(display_, False);
            takeGeometryEvents();
        });
    } catch (const std::exception& error) {
        linuxDebugLog(std::string("X11CompositeCapture: events not ended: ") + error.what());
    }
}

// Whether one of the events that have arrived tells of another geometry than the known one. Inside
// a trap, after a request that waited for its answer: all that happened before has arrived then.
bool X11CompositeCapture::takeGeometryEvents() {
    bool changed = false;
    XEvent event;
    while (XEventsQueued(display_, QueuedAlready) > 0 &&
           XCheckWindowEvent(display_, window_, StructureNotifyMask, &event) != False) {
        const XConfigureEvent& now = event.xconfigure;
        changed = changed || (event.type == ConfigureNotify &&
                              geometry_ != Geometry{now.width, now.height, now.border_width});
    }
    return changed;
}

// Inside a trap. A pixmap that was named without an error can be freed without one, so that an
// error is the naming's.
void X11CompositeCapture::nameNextPixmap() {
    if (namedPixmap_ != 0) {
        XFreePixmap(display_, namedPixmap_);
    }
    namedPixmap_ = XCompositeNameWindowPixmap(display_, window_);
}

// The last grab once more, in one round trip. Null where anything is different from then, also
// where anything fails: grabAnew() finds out what.
X11Image* X11CompositeCapture::grabAgain(int x, int y, int width, int height) {
    X11Image* const image = shmCapture_->imageOfSize(width, height);
    if (image == nullptr || !geometry_) {
        return nullptr;
    }
    const Geometry known = *geometry_;
    if (int64_t{x} + width > known.width || int64_t{y} + height > known.height) {
        return nullptr;
    }
    bool grabbed = false;
    bool changed = false;
    const std::string message = x11TrappedQuery(display_, X11ErrorKind::CompositeCapture, [&] {
        nameNextPixmap();
        grabbed = shmCapture_->refill(namedPixmap_, x + known.border, y + known.border);
        changed = takeGeometryEvents();
    });
    if (grabbed && message.empty() && !changed) {
        return image;
    }
    geometry_.reset();
    releaseNamedPixmap();
    return nullptr;
}

X11Image* X11CompositeCapture::grabAnew(int x, int y, int width, int height) {
    XWindowAttributes attributes{};
    // One round trip for naming and query.
    const std::string message = x11TrappedQuery(display_, X11ErrorKind::CompositeCapture, [&] {
        nameNextPixmap();
        XGetWindowAttributes(display_, window_, &attributes);
        takeGeometryEvents();
    });
    if (namedPixmap_ == 0) {
        throwContractError(message.empty() ? "XCompositeNameWindowPixmap failed" : message);
    }
    if (!message.empty()) {
        // Xlib makes the id up before the server answers. Where only the query behind the naming
        // failed it does stand for a pixmap, which would stay for ever.
        releaseNamedPixmap();
        throwContractError(message);
    }
    // The pixmap begins at the outer edge of the border, the caller's region at the inner one.
    const int border = attributes.border_width;
    if (watching_) {
        geometry_ = Geometry{attributes.width, attributes.height, border};
    }
    const bool inside =
        int64_t{x} + width <= attributes.width && int64_t{y} + height <= attributes.height;
    if (border > 0 && !inside) {
        // The server would hand out the border's pixels for those that a shrunken window lost.
        throwRegionOutsideWindow(display_);
    }
    return shmCapture_->grab(namedPixmap_, x + border, y + border, width, height);
}

void X11CompositeCapture::releaseNamedPixmap() {
    const X11Id pixmap = std::exchange(namedPixmap_, 0);
    if (pixmap != 0) {
        compositeTrapped(display_, [this, pixmap] { XFreePixmap(display_, pixmap); });
    }
}

bool x11TryGrabCompositeWindowPixmapRegion(X11Display* display,
                                           X11Id window,
                                           X11ShmCapture& shm,
                                           int grabX,
                                           int grabY,
                                           int grabWidth,
                                           int grabHeight,
                                           std::vector<uint8_t>& rgb,
                                           int& rowStride) {
    if (display == nullptr) {
        throwContractError("x11TryGrabCompositeWindowPixmapRegion requires display");
    }
    if (window == 0) {
        throwContractError("x11TryGrabCompositeWindowPixmapRegion requires window");
    }
    if (grabWidth < 1) {
        throwContractError("x11TryGrabCompositeWindowPixmapRegion requires grabWidth > 0");
    }
    if (grabHeight < 1) {
        throwContractError("x11TryGrabCompositeWindowPixmapRegion requires grabHeight > 0");
    }
    x11RequireLiveDisplay(display);
    int eventBase = 0;
    int errorBase = 0;
    if (XCompositeQueryExtension(display, &eventBase, &errorBase) == False) {
        return false;
    }
    const NamedWindowPixmap pixmap(display, window);
    if (!pixmap) {
        return false;
    }
    XWindowAttributes attributes{};
    const std::string message = x11TrappedQuery(display, X11ErrorKind::StackedCapture, [&] {
        XGetWindowAttributes(display, window, &attributes);
    });
    if (!message.empty()) {
        return false;
    }
    const int border = attributes.border_width;
    return x11GrabDrawableRegionToRgb(display, shm, pixmap.get(), grabX + border, grabY + border,
                                      grabWidth, grabHeight, rgb, rowStride);
}

}  // namespace pelora

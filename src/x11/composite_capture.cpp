#include "x11/composite_capture.h"

#include <xcb/composite.h>
#include <string>
#include <utility>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "x11/display.h"
#include "x11/requests.h"
#include "x11/shm_capture.h"

namespace pelora {
namespace {

// Of a window that changes its border faster than we can look, the last picture is taken.
constexpr int kMostFlights = 8;

// Whether the extension is there and can redirect and name pixmaps; the log says why not.
bool extensionUsable(X11Display* display, uint32_t& major, uint32_t& minor) {
    X11Requests requests(display);
    if (!x11HasExtension(display, xcb_composite_id)) {
        linuxDebugLog("X11CompositeCapture: XComposite extension unavailable");
        return false;
    }
    const auto version =
        requests.answer<xcb_composite_query_version_reply_t>(xcb_composite_query_version(
            requests.connection(), XCB_COMPOSITE_MAJOR_VERSION, XCB_COMPOSITE_MINOR_VERSION));
    if (!version) {
        linuxDebugLog("X11CompositeCapture: XCompositeQueryVersion failed");
        return false;
    }
    major = version->major_version;
    minor = version->minor_version;
    if (major == 0 && minor < 2) {
        linuxDebugLog("X11CompositeCapture: XComposite version too old (need >= 0.2, got " +
                      std::to_string(major) + "." + std::to_string(minor) + ")");
        return false;
    }
    return true;
}

[[noreturn]] void throwError(X11Display* display, uint8_t errorCode) {
    throwContractError(x11ErrorMessage(display, X11ErrorKind::CompositeCapture, errorCode));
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
    uint32_t major = 0;
    uint32_t minor = 0;
    if (!extensionUsable(display, major, minor) || !redirect()) {
        return;
    }
    try {
        shmCapture_ = std::make_unique<X11ShmCapture>(display);
    } catch (...) {
        // No destructor runs for a constructor that throws, and the redirect would stay.
        undoRedirect();
        throw;
    }
    pixmapId_ = xcb_generate_id(x11ConnectionOf(display));
    active_ = true;
    linuxDebugLog("X11CompositeCapture: active for window " + std::to_string(window) +
                  " (XComposite " + std::to_string(major) + "." + std::to_string(minor) + ")");
}

X11CompositeCapture::~X11CompositeCapture() {
    releaseNamedPixmap();
    shmCapture_.reset();
    undoRedirect();
}

bool X11CompositeCapture::redirect() {
    X11Requests requests(display_);
    const auto window = static_cast<xcb_window_t>(window_);
    uint8_t error = requests.errorOf(xcb_composite_redirect_window_checked(
        requests.connection(), window, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    if (error == 0) {
        redirectMode_ = RedirectMode::kWindow;
        return true;
    }
    linuxDebugLog("X11CompositeCapture: window redirect failed: " +
                  x11ErrorMessage(display_, X11ErrorKind::CompositeCapture, error) +
                  "; trying subwindows");
    error = requests.errorOf(xcb_composite_redirect_subwindows_checked(
        requests.connection(), window, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    if (error == 0) {
        redirectMode_ = RedirectMode::kSubwindows;
        return true;
    }
    linuxDebugLog("X11CompositeCapture: subwindows redirect failed: " +
                  x11ErrorMessage(display_, X11ErrorKind::CompositeCapture, error));
    return false;
}

// The server undoes the redirect of a window that goes away by itself, and then answers this with
// an error, which nobody waits for.
void X11CompositeCapture::undoRedirect() noexcept {
    xcb_connection_t* const connection = x11ConnectionOf(display_);
    const auto window = static_cast<xcb_window_t>(window_);
    switch (std::exchange(redirectMode_, RedirectMode::kNone)) {
        case RedirectMode::kNone:
            return;
        case RedirectMode::kWindow:
            x11Forget(display_, xcb_composite_unredirect_window_checked(
                                    connection, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
            break;
        case RedirectMode::kSubwindows:
            x11Forget(display_, xcb_composite_unredirect_subwindows_checked(
                                    connection, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
            break;
    }
    x11Flush(display_);
}

// All that a picture needs in one round trip, with the border as it was last. The geometry is asked
// for on both sides of the grab, since other clients may come in between.
X11CompositeCapture::Flight X11CompositeCapture::fly(X11Requests& requests, int x, int y) {
    xcb_connection_t* const connection = requests.connection();
    const auto window = static_cast<xcb_window_t>(window_);
    if (std::exchange(pixmapNamed_, false)) {
        x11Forget(display_, xcb_free_pixmap_checked(connection, pixmapId_));
    }
    const auto naming = xcb_composite_name_window_pixmap_checked(connection, window, pixmapId_);
    const auto before = xcb_get_geometry(connection, window);
    const unsigned refill =
        shmCapture_->requestRefill(requests, pixmapId_, x + border_, y + border_);
    const auto after = xcb_get_geometry(connection, window);

    Flight flight;
    const auto geometry = [&](xcb_get_geometry_cookie_t cookie) {
        const auto answer = requests.answer<xcb_get_geometry_reply_t>(cookie);
        flight.geometryError = answer.errorCode;
        return answer ? Geometry{answer->width, answer->height, answer->border_width} : Geometry{};
    };
    flight.before = geometry(before);
    flight.namingError = requests.errorOf(naming);
    pixmapNamed_ = flight.namingError == 0;
    flight.image = shmCapture_->takeRefill(requests, refill);
    flight.after = geometry(after);
    return flight;
}

X11Image* X11CompositeCapture::grab(int x, int y, int width, int height) {
    if (!active_) {
        throwContractError("X11CompositeCapture.grab called while inactive");
    }
    if (shmCapture_ == nullptr) {
        throwContractError("X11CompositeCapture.grab requires shm capture");
    }
    shmCapture_->ensureSegment(width, height);
    X11Requests requests(display_);
    Flight flight;
    for (int count = 0; count < kMostFlights; ++count) {
        flight = fly(requests, x, y);
        if (flight.namingError != 0) {
            throwError(display_, flight.namingError);
        }
        if (flight.geometryError != 0) {
            throwError(display_, flight.geometryError);
        }
        const int usedBorder = std::exchange(border_, flight.after.border);
        if (flight.before == flight.after && usedBorder == border_) {
            break;
        }
    }
    // The pixmap begins at the outer edge of the border, the caller's region at the inner one.
    const Geometry& now = flight.after;
    const bool inside = int64_t{x} + width <= now.width && int64_t{y} + height <= now.height;
    if (now.border > 0 && !inside) {
        // The server would hand out the border's pixels for those that a shrunken window lost.
        throwError(display_, XCB_MATCH);
    }
    if (flight.image == nullptr) {
        shmCapture_->throwLastFailure();
    }
    return flight.image;
}

void X11CompositeCapture::accompany(X11DrawnPointer* pointer) {
    if (shmCapture_ != nullptr) {
        shmCapture_->accompany(pointer);
    }
}

void X11CompositeCapture::releaseNamedPixmap() noexcept {
    if (std::exchange(pixmapNamed_, false)) {
        x11Forget(display_, xcb_free_pixmap_checked(x11ConnectionOf(display_), pixmapId_));
        x11Flush(display_);
    }
}

}  // namespace pelora

#include "x11/overlay_window.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "base/contract_error.h"
#include "x11/requests.h"
#include "x11/x11_handles.h"

namespace pelora {
namespace {

constexpr uint16_t kBorderWidthPixels = 2;

void requireNoError(X11Display* display, uint8_t errorCode) {
    if (errorCode != 0) {
        throwContractError(x11ErrorMessage(display, X11ErrorKind::Overlay, errorCode));
    }
}

// Truncation that is defined for every double: plain conversion is not, outside of int's range.
int truncated(double value) {
    constexpr double kLowest = std::numeric_limits<int>::min();
    constexpr double kHighest = std::numeric_limits<int>::max();
    if (!(value > kLowest)) {
        return std::numeric_limits<int>::min();  // NaN too
    }
    return value < kHighest ? static_cast<int>(value) : std::numeric_limits<int>::max();
}

struct Geometry {
    int16_t x;
    int16_t y;
    uint16_t width;
    uint16_t height;
};

// A place that the protocol can't carry is as far away as it can: what is left of the number would
// lie anywhere on the screen.
int16_t placeOf(double value) {
    using Limits = std::numeric_limits<int16_t>;
    return static_cast<int16_t>(std::clamp<int>(truncated(value), Limits::min(), Limits::max()));
}

// The protocol carries sizes as unsigned 16-bit numbers: the server would answer 0 with BadValue,
// read a negative size as one of about 65,000 pixels, and 65,537 as 1. What is too large is refused
// as the server refuses.
Geometry geometryOf(
    X11Display* display, const char* operation, double x, double y, double width, double height) {
    const int wholeWidth = truncated(width);
    const int wholeHeight = truncated(height);
    if (wholeWidth < 1 || wholeHeight < 1) {
        throwContractError(std::string(operation) + " requires positive width and height");
    }
    if (std::max(wholeWidth, wholeHeight) > std::numeric_limits<uint16_t>::max()) {
        requireNoError(display, BadValue);
    }
    return {placeOf(x), placeOf(y), static_cast<uint16_t>(wholeWidth),
            static_cast<uint16_t>(wholeHeight)};
}

xcb_window_t idOf(X11Id window) {
    return static_cast<xcb_window_t>(window);
}

// As XCreateSimpleWindow() makes it.
xcb_void_cookie_t create(X11Requests& requests, xcb_window_t window, const Geometry& geometry) {
    X11Display* const display = requests.display();
    const int screen = DefaultScreen(display);
    const uint32_t colors[] = {static_cast<uint32_t>(WhitePixel(display, screen)),
                               static_cast<uint32_t>(BlackPixel(display, screen))};
    return xcb_create_window_checked(requests.connection(), XCB_COPY_FROM_PARENT, window,
                                     idOf(RootWindow(display, screen)), geometry.x, geometry.y,
                                     geometry.width, geometry.height, kBorderWidthPixels,
                                     XCB_WINDOW_CLASS_COPY_FROM_PARENT, XCB_COPY_FROM_PARENT,
                                     XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL, colors);
}

// A window manager kills the client of a window that can't be asked to close, and with it the
// connection that a recording may be using. The request itself is ignored.
void askInsteadOfKill(X11Requests& requests, xcb_window_t window) {
    const auto atoms = requests.atoms({"WM_PROTOCOLS", "WM_DELETE_WINDOW"});
    x11Forget(requests.display(),
              xcb_change_property_checked(requests.connection(), XCB_PROP_MODE_REPLACE, window,
                                          atoms[0], XCB_ATOM_ATOM, 32, 1, &atoms[1]));
}

}  // namespace

X11OverlayWindow::~X11OverlayWindow() {
    hide();
}

void X11OverlayWindow::show(double x, double y, double width, double height) {
    if (isVisible()) {
        move(x, y, width, height);
        return;
    }
    const Geometry geometry = geometryOf(display_, "showOverlay", x, y, width, height);
    X11Requests requests(display_);
    const xcb_window_t window = xcb_generate_id(requests.connection());
    requireNoError(display_, requests.errorOf(create(requests, window, geometry)));
    askInsteadOfKill(requests, window);
    x11Forget(display_, xcb_map_window_checked(requests.connection(), window));
    x11Flush(display_);
    window_ = window;
}

void X11OverlayWindow::hide() noexcept {
    const X11Id window = std::exchange(window_, 0);
    if (window != 0) {
        x11Forget(display_, xcb_destroy_window_checked(x11ConnectionOf(display_), idOf(window)));
        x11Flush(display_);
    }
}

void X11OverlayWindow::move(double x, double y, double width, double height) {
    if (!isVisible()) {
        throwContractError("updateOverlayPosition called while overlay is hidden");
    }
    const Geometry geometry = geometryOf(display_, "updateOverlayPosition", x, y, width, height);
    const uint32_t values[] = {static_cast<uint32_t>(geometry.x), static_cast<uint32_t>(geometry.y),
                               geometry.width, geometry.height};
    X11Requests requests(display_);
    requireNoError(display_, requests.errorOf(xcb_configure_window_checked(
                                 requests.connection(), idOf(window_),
                                 XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                     XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                                 values)));
}

}  // namespace pelora

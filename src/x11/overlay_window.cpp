#include "x11/overlay_window.h"

#include <limits>
#include <string>
#include <utility>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "x11/error_trap.h"
#include "x11/x11_handles.h"

namespace pelora {
namespace {

constexpr unsigned int kBorderWidthPixels = 2;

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
    int x;
    int y;
    unsigned int width;
    unsigned int height;
};

// The protocol carries sizes as unsigned 16-bit numbers: the server would answer 0 with BadValue,
// and read a negative size as one of about 65,000 pixels.
Geometry geometryOf(const char* operation, double x, double y, double width, double height) {
    const int wholeWidth = truncated(width);
    const int wholeHeight = truncated(height);
    if (wholeWidth < 1 || wholeHeight < 1) {
        throwContractError(std::string(operation) + " requires positive width and height");
    }
    return {truncated(x), truncated(y), static_cast<unsigned int>(wholeWidth),
            static_cast<unsigned int>(wholeHeight)};
}

Window create(Display* display, const Geometry& geometry) {
    const int screen = DefaultScreen(display);
    return XCreateSimpleWindow(display, RootWindow(display, screen), geometry.x, geometry.y,
                               geometry.width, geometry.height, kBorderWidthPixels,
                               BlackPixel(display, screen), WhitePixel(display, screen));
}

// A window manager kills the client of a window that can't be asked to close, and with it the
// connection that a recording may be using. The request itself is ignored.
void askInsteadOfKill(Display* display, Window window) {
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
}

}  // namespace

X11OverlayWindow::~X11OverlayWindow() {
    try {
        hide();
    } catch (const std::exception& error) {
        linuxDebugLog(std::string("X11OverlayWindow: not destroyed: ") + error.what());
    }
}

void X11OverlayWindow::show(double x, double y, double width, double height) {
    if (isVisible()) {
        move(x, y, width, height);
        return;
    }
    const Geometry geometry = geometryOf("showOverlay", x, y, width, height);
    Window created = 0;
    const std::string message =
        x11Trapped(display_, X11ErrorKind::Overlay, [&] { created = create(display_, geometry); });
    if (!message.empty()) {
        throwContractError(message);
    }
    x11Trapped(display_, X11ErrorKind::Overlay, [&] {
        askInsteadOfKill(display_, created);
        XMapWindow(display_, created);
    });
    window_ = created;
}

void X11OverlayWindow::hide() {
    const X11Id window = std::exchange(window_, 0);
    if (window != 0) {
        x11Trapped(display_, X11ErrorKind::Overlay, [&] { XDestroyWindow(display_, window); });
    }
}

void X11OverlayWindow::move(double x, double y, double width, double height) {
    if (!isVisible()) {
        throwContractError("updateOverlayPosition called while overlay is hidden");
    }
    const Geometry geometry = geometryOf("updateOverlayPosition", x, y, width, height);
    const std::string message = x11Trapped(display_, X11ErrorKind::Overlay, [&] {
        XMoveResizeWindow(display_, window_, geometry.x, geometry.y, geometry.width,
                          geometry.height);
    });
    if (!message.empty()) {
        throwContractError(message);
    }
}

}  // namespace pelora

#include "x11/stacked_capture.h"

#include <X11/extensions/Xcomposite.h>
#include <algorithm>
#include <cstring>
#include <optional>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "base/environment.h"
#include "x11/error_trap.h"
#include "x11/image_conversion.h"
#include "x11/io_error.h"
#include "x11/shm_capture.h"
#include "x11/window_stack.h"
#include "x11/x11_handles.h"

namespace pelora {
namespace {

template <typename Call>
std::string stackedTrapped(X11Display* display, Call&& call) {
    return x11Trapped(display, X11ErrorKind::StackedCapture, std::forward<Call>(call));
}

// The redirect of one window for the length of one grab.
class WindowRedirect {
  public:
    WindowRedirect(X11Display* display, X11Id window) : display_(display), window_(window) {
        active_ = stackedTrapped(display, [&] {
                      XCompositeRedirectWindow(display, window, CompositeRedirectAutomatic);
                  }).empty();
    }
    ~WindowRedirect() {
        if (!active_) {
            return;
        }
        try {
            // The window may have gone, and its redirect with it.
            stackedTrapped(display_, [this] {
                XCompositeUnredirectWindow(display_, window_, CompositeRedirectAutomatic);
            });
        } catch (const std::exception& error) {
            linuxDebugLog(std::string("X11StackedDesktopCapture: redirect not undone: ") +
                          error.what());
        }
    }
    WindowRedirect(const WindowRedirect&) = delete;
    WindowRedirect& operator=(const WindowRedirect&) = delete;

    explicit operator bool() const { return active_; }

  private:
    X11Display* display_;
    X11Id window_;
    bool active_ = false;
};

// Where a window's inside lies on the root, and how wide its border is; all in pixels.
struct WindowPlace {
    int rootX = 0;
    int rootY = 0;
    int width = 0;
    int height = 0;
    int border = 0;
};

// One frame's work: the display, the grabber, and the picture of the window in hand.
struct Composition {
    X11Display* display;
    X11Id root;
    X11ShmCapture& shm;
    bool compositeAvailable;
    std::vector<uint8_t> windowRgb;
    int windowStride = 0;
};

std::optional<WindowPlace> placeOf(const Composition& work, X11Id window) {
    WindowPlace place;
    bool viewable = false;
    bool translated = false;
    x11TrappedQuery(work.display, X11ErrorKind::StackedCapture, [&] {
        XWindowAttributes attributes{};
        viewable = XGetWindowAttributes(work.display, window, &attributes) != 0 &&
                   attributes.map_state == IsViewable && attributes.width > 0 &&
                   attributes.height > 0;
        if (!viewable) {
            return;
        }
        place.width = attributes.width;
        place.height = attributes.height;
        place.border = attributes.border_width;
        Window child = 0;
        translated = XTranslateCoordinates(work.display, window, work.root, 0, 0, &place.rootX,
                                           &place.rootY, &child) != 0;
    });
    if (!viewable || !translated) {
        return std::nullopt;
    }
    return place;
}

bool grabNamedPixmap(Composition& work, X11Id window, const WindowPlace& place) {
    const NamedWindowPixmap pixmap(work.display, window);
    // The pixmap begins at the outer edge of the border; the picture is the window's inside.
    return pixmap && x11GrabDrawableRegionToRgb(work.display, work.shm, pixmap.get(), place.border,
                                                place.border, place.width, place.height,
                                                work.windowRgb, work.windowStride);
}

bool grabRedirected(Composition& work, X11Id window, const WindowPlace& place) {
    const WindowRedirect redirect(work.display, window);
    return redirect && grabNamedPixmap(work, window, place);
}

bool grabWindow(Composition& work, X11Id window, const WindowPlace& place) {
    try {
        if (work.compositeAvailable &&
            (grabNamedPixmap(work, window, place) || grabRedirected(work, window, place))) {
            return true;
        }
        return x11GrabDrawableRegionToRgb(work.display, work.shm, window, 0, 0, place.width,
                                          place.height, work.windowRgb, work.windowStride);
    } catch (const std::exception& error) {
        // A window so large that it has no memory costs this window, not the frame; a lost server
        // does cost the frame.
        x11RequireLiveDisplay(work.display);
        linuxDebugLog(std::string("X11StackedDesktopCapture: ") + error.what());
        return false;
    }
}

void paintWindow(const Composition& work,
                 const WindowPlace& place,
                 const CaptureRegion& region,
                 std::vector<uint8_t>& rgb) {
    const int left = place.rootX - region.x;
    const int top = place.rootY - region.y;
    const int firstColumn = std::max(0, -left);
    const int endColumn = std::min(place.width, region.width - left);
    const int firstRow = std::max(0, -top);
    const int endRow = std::min(place.height, region.height - top);
    if (firstColumn >= endColumn) {
        return;
    }
    const size_t byteCount = size_t{3} * static_cast<size_t>(endColumn - firstColumn);
    for (int row = firstRow; row < endRow; ++row) {
        const size_t from = static_cast<size_t>(row) * static_cast<size_t>(work.windowStride) +
                            size_t{3} * static_cast<size_t>(firstColumn);
        const size_t to = (static_cast<size_t>(top + row) * static_cast<size_t>(region.width) +
                           static_cast<size_t>(left + firstColumn)) *
                          3;
        std::memcpy(&rgb[to], &work.windowRgb[from], byteCount);
    }
}

void logWindow(const char* what, X11Id window, const char* at, const WindowPlace& place) {
    linuxDebugLog(std::string("X11StackedDesktopCapture: ") + what + std::to_string(window) + at +
                  " size " + std::to_string(place.width) + "x" + std::to_string(place.height));
}

// Whether the window was painted; one that lies outside the region counts.
bool grabAndPaint(Composition& work,
                  X11Id window,
                  const CaptureRegion& region,
                  std::vector<uint8_t>& rgb) {
    const std::optional<WindowPlace> place = placeOf(work, window);
    if (!place) {
        return false;
    }
    if (!grabWindow(work, window, *place)) {
        if (linuxDebugLogEnabled()) {
            logWindow("failed to capture window ", window, "", *place);
        }
        return false;
    }
    paintWindow(work, *place, region, rgb);
    if (linuxDebugLogEnabled()) {
        const std::string at = " at " + std::to_string(place->rootX - region.x) + "," +
                               std::to_string(place->rootY - region.y);
        logWindow("painted window ", window, at.c_str(), *place);
    }
    return true;
}

[[noreturn]] void throwNothingPainted(size_t candidateCount) {
    if (waylandDisplayIsSet()) {
        throwContractError(
            "X11 stacked window capture painted zero windows while WAYLAND_DISPLAY is set; native "
            "desktop pixels are not available via X11. Use Wayland portal capture (remove "
            "PELORA_LINUX_SESSION=x11) or log into an Xorg session");
    }
    if (candidateCount > 0) {
        throwContractError("X11 stacked window capture painted zero windows after trying " +
                           std::to_string(candidateCount) + " candidates");
    }
    throwContractError(
        "X11 stacked window capture found zero X11 windows; this session may be Wayland-only. Try "
        "Wayland portal capture instead of PELORA_LINUX_SESSION=x11");
}

void requireArguments(X11Display* display, X11Id root, int width, int height) {
    if (display == nullptr) {
        throwContractError("x11GrabMonitorByStackingWindows requires display");
    }
    if (root == 0) {
        throwContractError("x11GrabMonitorByStackingWindows requires root");
    }
    if (width < 1) {
        throwContractError("x11GrabMonitorByStackingWindows requires captureWidth > 0");
    }
    if (height < 1) {
        throwContractError("x11GrabMonitorByStackingWindows requires captureHeight > 0");
    }
    x11RequireLiveDisplay(display);
}

}  // namespace

void x11GrabMonitorByStackingWindows(X11Display* display,
                                     X11Id root,
                                     X11ShmCapture& shm,
                                     int captureX,
                                     int captureY,
                                     int captureWidth,
                                     int captureHeight,
                                     std::vector<uint8_t>& rgb,
                                     int& rowStride) {
    requireArguments(display, root, captureWidth, captureHeight);
    rowStride = captureWidth * 3;
    resizeRgb24(rgb, captureWidth, captureHeight);
    std::fill(rgb.begin(), rgb.end(), uint8_t{0});

    const std::vector<X11Id> candidates = x11DiscoverStackedWindows(display, root);
    int eventBase = 0;
    int errorBase = 0;
    Composition work{
        .display = display,
        .root = root,
        .shm = shm,
        .compositeAvailable = XCompositeQueryExtension(display, &eventBase, &errorBase) != False,
        .windowRgb = {}};
    const CaptureRegion region{captureX, captureY, captureWidth, captureHeight};
    int paintedCount = 0;
    for (const X11Id window : candidates) {
        if (window != root && grabAndPaint(work, window, region, rgb)) {
            ++paintedCount;
        }
    }
    if (linuxDebugLogEnabled()) {
        linuxDebugLog("X11StackedDesktopCapture: painted window count=" +
                      std::to_string(paintedCount));
    }
    if (paintedCount == 0) {
        throwNothingPainted(candidates.size());
    }
}

bool x11AcquireNamedWindowPixmap(X11Display* display, X11Id window, X11Id& pixmap) {
    Pixmap named = 0;
    const std::string message =
        stackedTrapped(display, [&] { named = XCompositeNameWindowPixmap(display, window); });
    if (!message.empty()) {
        if (linuxDebugLogEnabled()) {
            linuxDebugLog("X11StackedDesktopCapture: NameWindowPixmap failed for window " +
                          std::to_string(window) + ": " + message);
        }
        return false;
    }
    if (named == 0) {
        linuxDebugLog("X11StackedDesktopCapture: NameWindowPixmap returned zero for window " +
                      std::to_string(window));
        return false;
    }
    pixmap = named;
    return true;
}

void x11ReleaseNamedWindowPixmap(X11Display* display, X11Id pixmap) {
    if (pixmap != 0) {
        stackedTrapped(display, [&] { XFreePixmap(display, pixmap); });
    }
}

bool x11GrabDrawableRegionToRgb(X11Display* display,
                                X11ShmCapture& shm,
                                X11Id drawable,
                                int x,
                                int y,
                                int width,
                                int height,
                                std::vector<uint8_t>& rgb,
                                int& rowStride) {
    const char* black = "X11StackedDesktopCapture: drawable shm grab returned black pixels";
    X11Image* image = shm.tryGrab(drawable, x, y, width, height);
    XImagePtr plain;
    if (image == nullptr) {
        black = "X11StackedDesktopCapture: drawable grab returned black pixels";
        plain.reset(x11TryGetImage(display, drawable, x, y, width, height));
        image = plain.get();
    }
    if (image == nullptr) {
        return false;
    }
    x11ConvertXImageToRgb24(display, image, width, height, rgb, rowStride);
    if (x11RgbBufferIsMostlyBlack(rgb)) {
        linuxDebugLog(black);
        return false;
    }
    return true;
}

NamedWindowPixmap::NamedWindowPixmap(X11Display* display, X11Id window) : display_(display) {
    x11AcquireNamedWindowPixmap(display, window, pixmap_);
}

NamedWindowPixmap::~NamedWindowPixmap() {
    try {
        x11ReleaseNamedWindowPixmap(display_, pixmap_);
    } catch (const std::exception& error) {
        linuxDebugLog(std::string("X11StackedDesktopCapture: pixmap not freed: ") + error.what());
    }
}

}  // namespace pelora

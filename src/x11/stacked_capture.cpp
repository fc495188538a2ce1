#include "x11/stacked_capture.h"

#include <xcb/composite.h>
#include <xcb/shm.h>
#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "base/clocks.h"
#include "base/contract_error.h"
#include "base/debug_log.h"
#include "base/environment.h"
#include "pixels/rgb24.h"
#include "x11/display.h"
#include "x11/drawn_pointer.h"
#include "x11/image_conversion.h"
#include "x11/pixel_layout.h"
#include "x11/requests.h"
#include "x11/shm_capture.h"
#include "x11/x11_handles.h"

namespace pelora {

struct X11StackedGrabber::Attempt {
    Window* window;
    Way way;
    xcb_void_cookie_t redirect{};
    xcb_void_cookie_t naming{};
    xcb_shm_get_image_cookie_t image{};
};

// A window's pixels in the shared memory.
struct X11StackedGrabber::Pixels {
    const uint8_t* first;
    int strideBytes;
    int pixelBytes;
    ColorMasks masks;
};

struct X11StackedGrabber::Canvas {
    const CaptureRegion& region;
    std::vector<uint8_t>& rgb;
    int paintedCount = 0;
};

namespace {

// What is asked for at once. More would only be faster by the round trips that it spares, and cost
// as much memory here and at the server.
constexpr size_t kBatchBytes = size_t{32} << 20;
// Five requests for each at most.
constexpr size_t kBatchWindows = kX11FlightRequests / 8;
// Memory beyond this is only kept for the batch that needs it.
constexpr size_t kKeptBytes = size_t{256} << 20;
// Each window's pixels begin at a whole line of the cache.
constexpr size_t kAlignment = 64;
constexpr int64_t kVerdictNs = 1'000'000'000;

size_t aligned(size_t bytes) {
    return (bytes + kAlignment - 1) / kAlignment * kAlignment;
}

void logWindow(const char* what, X11Id window, const char* at, const X11StackedWindow& place) {
    linuxDebugLog(std::string("X11StackedDesktopCapture: ") + what + std::to_string(window) + at +
                  " size " + std::to_string(place.width) + "x" + std::to_string(place.height));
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

}  // namespace

X11StackedGrabber::X11StackedGrabber(X11Display* display, X11Id root, X11ShmCapture& shm)
    : display_(display), root_(root), shm_(shm), compositeAvailable_(false) {
    if (display == nullptr) {
        throwContractError("x11GrabMonitorByStackingWindows requires display");
    }
    if (root == 0) {
        throwContractError("x11GrabMonitorByStackingWindows requires root");
    }
    x11RequireLiveDisplay(display);
    compositeAvailable_ = x11HasExtension(display, xcb_composite_id);
}

void X11StackedGrabber::grab(const CaptureRegion& region,
                             std::vector<uint8_t>& rgb,
                             int& rowStride) {
    if (region.width < 1) {
        throwContractError("x11GrabMonitorByStackingWindows requires captureWidth > 0");
    }
    if (region.height < 1) {
        throwContractError("x11GrabMonitorByStackingWindows requires captureHeight > 0");
    }
    rowStride = region.width * 3;
    resizeRgb24(rgb, region.width, region.height);
    forgetOldVerdicts();
    int candidateCount = paintAll(region, rgb, rowStride);
    if (std::exchange(partFailed_, false)) {
        // A window that changed since it was judged: once more, with all windows read whole.
        judgedWays_.clear();
        candidateCount = paintAll(region, rgb, rowStride);
        partFailed_ = false;
    }
    if (paintedCount_ == 0) {
        throwNothingPainted(static_cast<size_t>(candidateCount));
    }
}

// Gives the number of candidates, and leaves that of painted windows in paintedCount_.
int X11StackedGrabber::paintAll(const CaptureRegion& region,
                                std::vector<uint8_t>& rgb,
                                int rowStride) {
    visible_.reset(region.width, region.height);
    unredirectedNow_.clear();
    pointerAsked_ = false;

    const std::vector<X11StackedWindow> candidates = x11DiscoverStackedWindows(display_, root_);
    std::vector<Window> windows;
    std::vector<Window> elsewhere;
    for (auto place = candidates.rbegin(); place != candidates.rend(); ++place) {
        if (place->viewable && place->id != root_) {
            const Window window = placeOnCanvas(*place, region);
            (visible_.overlaps(window.onCanvas) ? windows : elsewhere).push_back(window);
        }
    }
    Canvas canvas{region, rgb};
    paintBatches(windows, canvas);
    if (canvas.paintedCount == 0) {
        // A desktop whose windows all lie beside the region is black there, not unreadable.
        paintBatches(elsewhere, canvas);
    }
    visible_.cover({0, 0, region.width, region.height}, [&](int row, int begin, int end) {
        uint8_t* const pixels = &rgb[static_cast<size_t>(row) * static_cast<size_t>(rowStride)];
        std::fill(pixels + ptrdiff_t{3} * begin, pixels + ptrdiff_t{3} * end, uint8_t{0});
    });
    unredirected_.swap(unredirectedNow_);
    if (linuxDebugLogEnabled()) {
        linuxDebugLog("X11StackedDesktopCapture: painted window count=" +
                      std::to_string(canvas.paintedCount));
    }
    paintedCount_ = canvas.paintedCount;
    return static_cast<int>(candidates.size());
}

void X11StackedGrabber::forgetOldVerdicts() {
    const int64_t nowNs = monotonicNowNs();
    if (nowNs - judgedSinceNs_ >= kVerdictNs) {
        judgedSinceNs_ = nowNs;
        judgedWays_.clear();
    }
}

X11StackedGrabber::Window X11StackedGrabber::placeOnCanvas(const X11StackedWindow& place,
                                                           const CaptureRegion& region) const {
    Window window;
    window.place = place;
    window.part = {0, 0, place.width, place.height};
    window.onCanvas = {place.rootX - region.x, place.rootY - region.y, place.width, place.height};
    window.judged = judgedWays_.count(place.id) != 0;
    if (window.judged && visible_.overlaps(window.onCanvas)) {
        const CaptureRegion whole = window.onCanvas;
        window.onCanvas = visible_.clipped(whole);
        window.part = {window.onCanvas.x - whole.x, window.onCanvas.y - whole.y,
                       window.onCanvas.width, window.onCanvas.height};
    }
    const X11PixelLayout layout = x11PixelLayout(display_, place.depth, window.part.width);
    window.bitsPerPixel = layout.bitsPerPixel;
    window.strideBytes = layout.strideBytes;
    return window;
}

// From the top down, as many at a time as fit. What windows above have covered meanwhile is left
// out: it can't be seen, whatever its pixels are.
void X11StackedGrabber::paintBatches(std::vector<Window>& windows, Canvas& canvas) {
    std::vector<Window*> batch;
    for (auto next = windows.begin(); next != windows.end();) {
        batch.clear();
        size_t bytes = 0;
        for (; next != windows.end() && batch.size() < kBatchWindows; ++next) {
            const bool hidden =
                visible_.overlaps(next->onCanvas) && !visible_.shows(next->onCanvas);
            const bool readable = !next->place.inputOnly && next->bitsPerPixel >= 16;
            if (!hidden && !readable && linuxDebugLogEnabled()) {
                logWindow("failed to capture window ", next->place.id, "", next->place);
            }
            if (hidden || !readable) {
                continue;
            }
            const size_t size = aligned(static_cast<size_t>(next->strideBytes) *
                                        static_cast<size_t>(next->part.height));
            if (!batch.empty() && bytes + size > kBatchBytes) {
                break;
            }
            next->offset = bytes;
            bytes += size;
            batch.push_back(&*next);
        }
        grabBatch(batch, bytes);
        for (const Window* window : batch) {
            paint(*window, canvas);
        }
        if (shm_.segment().capacity() > kKeptBytes) {
            shm_.segment().release();
        }
    }
}

void X11StackedGrabber::grabBatch(std::vector<Window*>& batch, size_t bytes) {
    if (batch.empty()) {
        return;
    }
    try {
        // The offsets of the protocol end at 4 GiB.
        if (bytes > UINT32_MAX) {
            throwContractError("shmget failed for X11 shm capture segment");
        }
        shm_.segment().require(std::max(bytes, kBatchBytes));
    } catch (const std::exception& error) {
        // A window so large that it has no memory costs this window, not the frame; a server that
        // has gone or is silent does cost the frame.
        x11RequireLiveDisplay(display_);
        linuxDebugLog(std::string("X11StackedDesktopCapture: ") + error.what());
        return;
    }
    X11Requests requests(display_);
    std::vector<Attempt> attempts;
    for (Window* window : batch) {
        Way way = Way::kWindow;
        if (window->judged) {
            way = judgedWays_.at(window->place.id);
        } else if (compositeAvailable_) {
            way = unredirected_.count(window->place.id) != 0 ? Way::kRedirect : Way::kNamedPixmap;
        }
        attempts.push_back({window, way});
    }
    while (!attempts.empty()) {
        fly(requests, attempts);
    }
}

// One flight; what is left are the attempts of the next one.
void X11StackedGrabber::fly(X11Requests& requests, std::vector<Attempt>& attempts) {
    X11DrawnPointer* const pointer = std::exchange(pointerAsked_, true) ? nullptr : pointer_;
    if (pointer != nullptr) {
        pointer->ask(requests);
    }
    for (size_t number = 0; number < attempts.size(); ++number) {
        send(requests, attempts[number], number);
    }
    if (pointer != nullptr) {
        pointer->take(requests);
    }
    std::vector<Attempt> again;
    for (Attempt& attempt : attempts) {
        Window& window = *attempt.window;
        window.grabbed = take(requests, attempt) && (window.judged || !isBlack(window));
        if (window.judged && !window.grabbed) {
            partFailed_ = true;
            continue;
        }
        if (partsAlone_ && window.grabbed) {
            judgedWays_.emplace(window.place.id, attempt.way);
        }
        if (attempt.way == Way::kRedirect) {
            unredirectedNow_.insert(attempt.window->place.id);
        }
        const Way next = static_cast<Way>(static_cast<uint8_t>(attempt.way) + 1);
        if (!window.grabbed && next != Way::kNone) {
            again.push_back({&window, next});
        }
    }
    attempts.swap(again);
}

void X11StackedGrabber::send(X11Requests& requests, Attempt& attempt, size_t number) {
    xcb_connection_t* const connection = requests.connection();
    const X11StackedWindow& place = attempt.window->place;
    const CaptureRegion& part = attempt.window->part;
    const auto window = static_cast<xcb_window_t>(place.id);
    const auto ask = [&](xcb_drawable_t drawable, int origin) {
        attempt.image = xcb_shm_get_image(
            connection, drawable, static_cast<int16_t>(origin + part.x),
            static_cast<int16_t>(origin + part.y), static_cast<uint16_t>(part.width),
            static_cast<uint16_t>(part.height), ~0U, XCB_IMAGE_FORMAT_Z_PIXMAP, shm_.segment().id(),
            static_cast<uint32_t>(attempt.window->offset));
    };
    if (attempt.way == Way::kWindow) {
        ask(window, 0);
        return;
    }
    if (attempt.way == Way::kRedirect) {
        attempt.redirect = xcb_composite_redirect_window_checked(connection, window,
                                                                 XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    }
    const uint32_t pixmap = pixmapId(requests, number);
    attempt.naming = xcb_composite_name_window_pixmap_checked(connection, window, pixmap);
    // The pixmap begins at the outer edge of the border; the picture is the window's inside.
    ask(pixmap, place.border);
    x11Forget(display_, xcb_free_pixmap_checked(connection, pixmap));
    if (attempt.way == Way::kRedirect) {
        // An error where the redirect itself failed, or went with its window.
        x11Forget(display_, xcb_composite_unredirect_window_checked(
                                connection, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    }
}

bool X11StackedGrabber::take(X11Requests& requests, Attempt& attempt) {
    const auto image = requests.answer<xcb_shm_get_image_reply_t>(attempt.image);
    bool failed = !image || image->depth != attempt.window->place.depth;
    if (attempt.way == Way::kRedirect) {
        failed = requests.errorOf(attempt.redirect) != 0 || failed;
    }
    if (attempt.way != Way::kWindow) {
        failed = requests.errorOf(attempt.naming) != 0 || failed;
    }
    if (!failed) {
        attempt.window->visual = image->visual;
    }
    return !failed;
}

X11StackedGrabber::Pixels X11StackedGrabber::pixelsOf(const Window& window) const {
    return {
        shm_.segment().memory() + window.offset, window.strideBytes, window.bitsPerPixel / 8,
        x11ResolveRgbMasks(display_, x11VisualMasks(display_, window.visual), window.bitsPerPixel)};
}

bool X11StackedGrabber::isBlack(const Window& window) const {
    const Pixels pixels = pixelsOf(window);
    return maskedIsMostlyBlack(pixels.first, pixels.strideBytes, window.part.width,
                               window.part.height, pixels.pixelBytes, pixels.masks);
}

// Converts what is seen of the window straight into the canvas.
void X11StackedGrabber::paint(const Window& window, Canvas& canvas) {
    if (!window.grabbed) {
        if (linuxDebugLogEnabled()) {
            logWindow("failed to capture window ", window.place.id, "", window.place);
        }
        return;
    }
    const Pixels pixels = pixelsOf(window);
    const CaptureRegion& at = window.onCanvas;
    const ptrdiff_t canvasStride = ptrdiff_t{3} * canvas.region.width;
    visible_.cover(at, [&](int row, int begin, int end) {
        const uint8_t* const source = pixels.first + ptrdiff_t{row - at.y} * pixels.strideBytes +
                                      ptrdiff_t{begin - at.x} * pixels.pixelBytes;
        convertMaskedToRgb24(source, pixels.strideBytes, end - begin, 1, pixels.pixelBytes,
                             pixels.masks,
                             canvas.rgb.data() + row * canvasStride + ptrdiff_t{3} * begin);
    });
    ++canvas.paintedCount;
    if (linuxDebugLogEnabled()) {
        const std::string place = " at " + std::to_string(at.x) + "," + std::to_string(at.y);
        logWindow("painted window ", window.place.id, place.c_str(), window.place);
    }
}

uint32_t X11StackedGrabber::pixmapId(X11Requests& requests, size_t number) {
    while (pixmapIds_.size() <= number) {
        pixmapIds_.push_back(xcb_generate_id(requests.connection()));
    }
    return pixmapIds_[number];
}

void x11GrabMonitorByStackingWindows(X11Display* display,
                                     X11Id root,
                                     X11ShmCapture& shm,
                                     int captureX,
                                     int captureY,
                                     int captureWidth,
                                     int captureHeight,
                                     std::vector<uint8_t>& rgb,
                                     int& rowStride) {
    X11StackedGrabber(display, root, shm)
        .grab({captureX, captureY, captureWidth, captureHeight}, rgb, rowStride);
}

}  // namespace pelora

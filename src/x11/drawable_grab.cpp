#include "x11/drawable_grab.h"

#include <xcb/composite.h>
#include <string>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "x11/display.h"
#include "x11/image_conversion.h"
#include "x11/requests.h"
#include "x11/shm_capture.h"
#include "x11/x11_handles.h"

namespace pelora {
namespace {

enum class Grabbed : uint8_t { kNothing, kBlackByShm, kBlack, kPicture };

Grabbed grabDrawable(X11Display* display,
                     X11ShmCapture& shm,
                     X11Id drawable,
                     const CaptureRegion& region,
                     std::vector<uint8_t>& rgb,
                     int& rowStride) {
    X11Image* image = shm.tryGrab(drawable, region.x, region.y, region.width, region.height);
    const bool byShm = image != nullptr;
    XImagePtr plain;
    if (!byShm) {
        plain.reset(
            x11TryGetImage(display, drawable, region.x, region.y, region.width, region.height));
        image = plain.get();
    }
    if (image == nullptr) {
        return Grabbed::kNothing;
    }
    x11ConvertXImageToRgb24(display, image, region.width, region.height, rgb, rowStride);
    if (!x11RgbBufferIsMostlyBlack(rgb)) {
        return Grabbed::kPicture;
    }
    return byShm ? Grabbed::kBlackByShm : Grabbed::kBlack;
}

}  // namespace

bool x11GrabDrawableRegionToRgb(X11Display* display,
                                X11ShmCapture& shm,
                                X11Id drawable,
                                int x,
                                int y,
                                int width,
                                int height,
                                std::vector<uint8_t>& rgb,
                                int& rowStride) {
    const Grabbed grabbed =
        grabDrawable(display, shm, drawable, {x, y, width, height}, rgb, rowStride);
    if (grabbed == Grabbed::kBlackByShm) {
        linuxDebugLog("X11StackedDesktopCapture: drawable shm grab returned black pixels");
    } else if (grabbed == Grabbed::kBlack) {
        linuxDebugLog("X11StackedDesktopCapture: drawable grab returned black pixels");
    }
    return grabbed == Grabbed::kPicture;
}

X11Grabbed x11GrabMonitorRegionToRgb(X11Display* display,
                                     X11ShmCapture& shm,
                                     X11Id root,
                                     const CaptureRegion& region,
                                     std::vector<uint8_t>& rgb,
                                     int& rowStride) {
    if (display == nullptr) {
        throwContractError("x11TryGrabMonitorRegionToRgb requires display");
    }
    if (root == 0) {
        throwContractError("x11TryGrabMonitorRegionToRgb requires root");
    }
    if (region.width < 1) {
        throwContractError("x11TryGrabMonitorRegionToRgb requires captureWidth > 0");
    }
    if (region.height < 1) {
        throwContractError("x11TryGrabMonitorRegionToRgb requires captureHeight > 0");
    }
    switch (grabDrawable(display, shm, root, region, rgb, rowStride)) {
        case Grabbed::kNothing:
            return X11Grabbed::kNothing;
        case Grabbed::kPicture:
            return X11Grabbed::kPicture;
        case Grabbed::kBlackByShm:
        case Grabbed::kBlack:
            break;
    }
    return X11Grabbed::kBlack;
}

bool x11TryGrabMonitorRegionToRgb(X11Display* display,
                                  X11ShmCapture& shm,
                                  X11Id root,
                                  int x,
                                  int y,
                                  int width,
                                  int height,
                                  std::vector<uint8_t>& rgb,
                                  int& rowStride) {
    return x11GrabMonitorRegionToRgb(display, shm, root, {x, y, width, height}, rgb, rowStride) ==
           X11Grabbed::kPicture;
}

bool x11AcquireNamedWindowPixmap(X11Display* display, X11Id window, X11Id& pixmap) {
    X11Requests requests(display);
    const xcb_pixmap_t named = xcb_generate_id(requests.connection());
    const uint8_t error = requests.errorOf(xcb_composite_name_window_pixmap_checked(
        requests.connection(), static_cast<xcb_window_t>(window), named));
    if (error != 0) {
        if (linuxDebugLogEnabled()) {
            linuxDebugLog("X11StackedDesktopCapture: NameWindowPixmap failed for window " +
                          std::to_string(window) + ": " +
                          x11ErrorMessage(display, X11ErrorKind::StackedCapture, error));
        }
        return false;
    }
    pixmap = named;
    return true;
}

void x11ReleaseNamedWindowPixmap(X11Display* display, X11Id pixmap) noexcept {
    if (pixmap != 0) {
        x11Forget(display, xcb_free_pixmap_checked(x11ConnectionOf(display),
                                                   static_cast<xcb_pixmap_t>(pixmap)));
        x11Flush(display);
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
    if (!x11HasExtension(display, xcb_composite_id)) {
        return false;
    }
    const NamedWindowPixmap pixmap(display, window);
    if (!pixmap) {
        return false;
    }
    int border = 0;
    {
        X11Requests requests(display);
        const auto geometry = requests.answer<xcb_get_geometry_reply_t>(
            xcb_get_geometry(requests.connection(), static_cast<xcb_window_t>(window)));
        if (!geometry) {
            return false;
        }
        border = geometry->border_width;
    }
    return x11GrabDrawableRegionToRgb(display, shm, pixmap.get(), grabX + border, grabY + border,
                                      grabWidth, grabHeight, rgb, rowStride);
}

}  // namespace pelora

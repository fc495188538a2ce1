// A region of a window, of the root or of a pixmap as RGB24, in one go.
#pragma once

#include <cstdint>
#include <vector>

#include "x11/x11_types.h"

namespace pelora {

class X11ShmCapture;

// By shared memory or else by XGetImage; false, with a line in the log, when it can't be read or is
// black. Throws what X11ShmCapture::tryGrab() throws.
bool x11GrabDrawableRegionToRgb(X11Display* display,
                                X11ShmCapture& shm,
                                X11Id drawable,
                                int x,
                                int y,
                                int width,
                                int height,
                                std::vector<uint8_t>& rgb,
                                int& rowStride);

enum class X11Grabbed : uint8_t { kNothing, kBlack, kPicture };

// The same of the root window, told apart. Throws "x11TryGrabMonitorRegionToRgb requires ...".
X11Grabbed x11GrabMonitorRegionToRgb(X11Display* display,
                                     X11ShmCapture& shm,
                                     X11Id root,
                                     const CaptureRegion& region,
                                     std::vector<uint8_t>& rgb,
                                     int& rowStride);

// Whether that gave a picture which isn't black. Throws "x11TryGrabMonitorRegionToRgb requires
// ...".
bool x11TryGrabMonitorRegionToRgb(X11Display* display,
                                  X11ShmCapture& shm,
                                  X11Id root,
                                  int x,
                                  int y,
                                  int width,
                                  int height,
                                  std::vector<uint8_t>& rgb,
                                  int& rowStride);

// Names a redirected window's pixmap; false, with a line in the log, where that fails. The caller
// releases it.
bool x11AcquireNamedWindowPixmap(X11Display* display, X11Id window, X11Id& pixmap);
// Doesn't wait for the server.
void x11ReleaseNamedWindowPixmap(X11Display* display, X11Id pixmap) noexcept;

// The owner of such a pixmap; holds none where naming failed. The pixmap begins at the outer edge
// of the window's border.
class NamedWindowPixmap {
  public:
    NamedWindowPixmap(X11Display* display, X11Id window) : display_(display) {
        x11AcquireNamedWindowPixmap(display, window, pixmap_);
    }
    ~NamedWindowPixmap() { x11ReleaseNamedWindowPixmap(display_, pixmap_); }
    NamedWindowPixmap(const NamedWindowPixmap&) = delete;
    NamedWindowPixmap& operator=(const NamedWindowPixmap&) = delete;

    X11Id get() const { return pixmap_; }
    explicit operator bool() const { return pixmap_ != 0; }

  private:
    X11Display* display_;
    X11Id pixmap_ = 0;
};

// One region of a window that a compositing manager already redirects, as RGB24; false where there
// is nothing to be had. Throws "x11TryGrabCompositeWindowPixmapRegion requires ...".
bool x11TryGrabCompositeWindowPixmapRegion(X11Display* display,
                                           X11Id window,
                                           X11ShmCapture& shm,
                                           int grabX,
                                           int grabY,
                                           int grabWidth,
                                           int grabHeight,
                                           std::vector<uint8_t>& rgb,
                                           int& rowStride);

}  // namespace pelora

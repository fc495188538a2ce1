// A desktop put together from its windows, bottom first, where the root itself reads black.
//
// All of it runs on the monitor source's capture thread. Protocol errors are trapped as "X11
// stacked capture error <code>: <text>"; those of one window only skip that window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "x11/x11_types.h"

namespace pelora {

class X11ShmCapture;

// Paints every viewable window onto a black canvas of the region's size (RGB24, stride width x 3).
// Throws "x11GrabMonitorByStackingWindows requires ...", a failing property read, and "X11 stacked
// window capture ..." when nothing could be painted.
void x11GrabMonitorByStackingWindows(X11Display* display,
                                     X11Id root,
                                     X11ShmCapture& shm,
                                     int captureX,
                                     int captureY,
                                     int captureWidth,
                                     int captureHeight,
                                     std::vector<uint8_t>& rgb,
                                     int& rowStride);

// Names a redirected window's pixmap; false, with a line in the log, where that fails. The caller
// releases it.
bool x11AcquireNamedWindowPixmap(X11Display* display, X11Id window, X11Id& pixmap);
void x11ReleaseNamedWindowPixmap(X11Display* display, X11Id pixmap);

// The owner of such a pixmap; holds none where naming failed. The pixmap begins at the outer edge
// of the window's border.
class NamedWindowPixmap {
  public:
    NamedWindowPixmap(X11Display* display, X11Id window);
    ~NamedWindowPixmap();
    NamedWindowPixmap(const NamedWindowPixmap&) = delete;
    NamedWindowPixmap& operator=(const NamedWindowPixmap&) = delete;

    X11Id get() const { return pixmap_; }
    explicit operator bool() const { return pixmap_ != 0; }

  private:
    X11Display* display_;
    X11Id pixmap_ = 0;
};

// A region of a drawable as RGB24, by shared memory or else by XGetImage; false when it can't be
// read or is black.
bool x11GrabDrawableRegionToRgb(X11Display* display,
                                X11ShmCapture& shm,
                                X11Id drawable,
                                int x,
                                int y,
                                int width,
                                int height,
                                std::vector<uint8_t>& rgb,
                                int& rowStride);

}  // namespace pelora

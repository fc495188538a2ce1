// A window's own pixels, covered or not, by redirecting it with the Composite extension.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "x11/x11_types.h"

namespace pelora {

class X11ShmCapture;

// Lives on its frame source's capture thread. The redirect is automatic: the server keeps showing
// the windows. Protocol errors read "X11 composite capture error <code>: <text>".
class X11CompositeCapture {
  public:
    // `display` must outlive this. An extension that can't be used leaves the object inactive, for
    // good. Throws "X11CompositeCapture requires display", "X11CompositeCapture requires window".
    X11CompositeCapture(X11Display* display, X11Id window);
    // Frees the pixmap and undoes the redirect, also of a window that has gone.
    ~X11CompositeCapture();
    X11CompositeCapture(const X11CompositeCapture&) = delete;
    X11CompositeCapture& operator=(const X11CompositeCapture&) = delete;

    bool isActive() const { return active_; }
    bool usesWindowRedirect() const { return redirectMode_ == kRedirectWindow; }
    bool usesSubwindowsRedirect() const { return redirectMode_ == kRedirectSubwindows; }

    // A region of the window's inside in pixels; the image stays owned by this until the next grab.
    // Names a new pixmap for every call. Throws "X11CompositeCapture.grab ...", the trapped
    // message, "XCompositeNameWindowPixmap failed", and what X11ShmCapture::grab() throws.
    X11Image* grab(int x, int y, int width, int height);
    void releaseNamedPixmap();

  private:
    static constexpr int kRedirectNone = 0;
    static constexpr int kRedirectWindow = 1;
    static constexpr int kRedirectSubwindows = 2;

    // A window's inside and its border, in pixels.
    struct Geometry {
        int width;
        int height;
        int border;

        bool operator==(const Geometry&) const = default;
    };

    bool redirect();
    void undoRedirect() noexcept;
    void watchGeometry();
    void endWatch() noexcept;
    bool takeGeometryEvents();
    void nameNextPixmap();
    X11Image* grabAgain(int x, int y, int width, int height);
    X11Image* grabAnew(int x, int y, int width, int height);

    X11Display* display_;
    X11Id window_;
    int redirectMode_ = kRedirectNone;
    bool active_ = false;
    X11Id namedPixmap_ = 0;
    bool watching_ = false;  // the server tells of new sizes and borders
    std::optional<Geometry> geometry_;
    std::unique_ptr<X11ShmCapture> shmCapture_;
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

// A window's own pixels, covered or not, by redirecting it with the Composite extension.
#pragma once

#include <cstdint>
#include <memory>

#include "x11/x11_types.h"

namespace pelora {

class X11DrawnPointer;
class X11Requests;
class X11ShmCapture;

// Lives on its frame source's capture thread. The redirect is automatic: the server keeps showing
// the windows. Protocol errors read "X11 composite capture error <code>: <text>".
class X11CompositeCapture {
  public:
    // `display` must outlive this. An extension that can't be used leaves the object inactive, for
    // good. Throws "X11CompositeCapture requires display", "X11CompositeCapture requires window".
    X11CompositeCapture(X11Display* display, X11Id window);
    // Frees the pixmap and undoes the redirect, also of a window that has gone, without waiting for
    // the server.
    ~X11CompositeCapture();
    X11CompositeCapture(const X11CompositeCapture&) = delete;
    X11CompositeCapture& operator=(const X11CompositeCapture&) = delete;

    bool isActive() const { return active_; }
    bool usesWindowRedirect() const { return redirectMode_ == RedirectMode::kWindow; }
    bool usesSubwindowsRedirect() const { return redirectMode_ == RedirectMode::kSubwindows; }

    // A region of the window's inside in pixels; the image stays owned by this until the next grab.
    // Names a new pixmap for every call. Throws "X11CompositeCapture.grab ...", the server's error,
    // and what X11ShmCapture::grab() throws.
    X11Image* grab(int x, int y, int width, int height);
    void releaseNamedPixmap() noexcept;
    // X11ShmCapture::accompany(); nothing while inactive.
    void accompany(X11DrawnPointer* pointer);

  private:
    enum class RedirectMode : uint8_t { kNone, kWindow, kSubwindows };

    // A window's inside and its border, in pixels.
    struct Geometry {
        int width = 0;
        int height = 0;
        int border = 0;

        bool operator==(const Geometry&) const = default;
    };
    // What one flight of requests brought.
    struct Flight {
        uint8_t namingError = 0;
        uint8_t geometryError = 0;
        Geometry before;
        Geometry after;
        X11Image* image = nullptr;
    };

    bool redirect();
    void undoRedirect() noexcept;
    Flight fly(X11Requests& requests, int x, int y);

    X11Display* display_;
    X11Id window_;
    RedirectMode redirectMode_ = RedirectMode::kNone;
    bool active_ = false;
    uint32_t pixmapId_ = 0;  // used again for every pixmap
    bool pixmapNamed_ = false;
    int border_ = 0;  // as the last flight found it
    std::unique_ptr<X11ShmCapture> shmCapture_;
};

}  // namespace pelora

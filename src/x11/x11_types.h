// Xlib's types by forward declaration, so that headers name them without Xlib's macros.
#pragma once

#include <cstdint>
#include <memory>

struct _XDisplay;
struct _XImage;

namespace pelora {

using X11Display = _XDisplay;  // Display
using X11Image = _XImage;      // XImage
using X11Id = unsigned long;   // Window, Pixmap, Drawable, Atom

struct X11DisplayCloser {
    void operator()(X11Display* display) const noexcept;
};
// The owner of one server connection; closes it by x11CloseDisplay().
using XDisplayPtr = std::unique_ptr<X11Display, X11DisplayCloser>;

// A rectangle of the root window, in pixels.
struct CaptureRegion {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

}  // namespace pelora

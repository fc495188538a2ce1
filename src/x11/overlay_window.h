// The overlay: one plain window on the root of the default screen.
#pragma once

#include "x11/x11_types.h"

namespace pelora {

// Lives on the JS thread. Geometry comes in screen pixels and is truncated to whole ones.
class X11OverlayWindow {
  public:
    // `display` must outlive this.
    explicit X11OverlayWindow(X11Display* display) : display_(display) {}
    // Hides.
    ~X11OverlayWindow();
    X11OverlayWindow(const X11OverlayWindow&) = delete;
    X11OverlayWindow& operator=(const X11OverlayWindow&) = delete;

    // Moves the window when it is shown already. Throws "showOverlay requires positive width and
    // height" and the server's refusals, "X11 overlay error <code>: <text>"; nothing is shown then.
    void show(double x, double y, double width, double height);
    // Nothing when hidden, or when somebody else destroyed the window. Doesn't wait for the server.
    void hide() noexcept;
    // Throws "updateOverlayPosition called while overlay is hidden", "updateOverlayPosition
    // requires positive width and height" and "X11 overlay error <code>: <text>".
    void move(double x, double y, double width, double height);
    bool isVisible() const { return window_ != 0; }

  private:
    X11Display* display_;
    X11Id window_ = 0;
};

}  // namespace pelora

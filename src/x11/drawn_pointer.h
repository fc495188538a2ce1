// The pointer as it is drawn into pictures: its shape and its place, by XFixes and XQueryPointer.
#pragma once

#include <cstdint>
#include <vector>

#include "pixels/pointer.h"
#include "x11/x11_types.h"

namespace pelora {

class X11Requests;

// Lives on its frame source's capture thread. The place is asked for in the same flight of requests
// as the picture; the shape is fetched only after the server said that it has changed, which costs
// one round trip.
//
// There is nothing to draw where the application shows no pointer (no shape, or one whose pixels
// are all transparent), and where it is on another screen. That a client hides the pointer by
// XFixesHideCursor can't be asked for: the server goes on naming the shape, and it is drawn.
class X11DrawnPointer {
  public:
    // Places are counted from the inside of `window`, which may be the root. `display` must outlive
    // this. Throws "XFixes extension is required to record the pointer" and
    // "XFixesSelectCursorInput failed".
    X11DrawnPointer(X11Display* display, X11Id window);
    // Doesn't wait for the server.
    ~X11DrawnPointer();
    X11DrawnPointer(const X11DrawnPointer&) = delete;
    X11DrawnPointer& operator=(const X11DrawnPointer&) = delete;

    // Asks for the place, and takes the answer; both within one operation. A place that isn't to be
    // had hides the pointer until the next one.
    void ask(X11Requests& requests);
    void take(X11Requests& requests);

    // Draws it, as the last answer left it, into a picture of `region` of the window that was
    // scaled to `width` x `height` (rows of width x 3 bytes).
    void draw(const CaptureRegion& region, int width, int height, std::vector<uint8_t>& rgb) const;

  private:
    bool shapeMayHaveChanged();
    void fetchShape(X11Requests& requests);

    X11Display* display_;
    X11Id window_;
    unsigned asked_ = 0;  // the request's number; 0: none is under way
    bool visible_ = false;
    int x_ = 0;
    int y_ = 0;
    bool fetched_ = false;
    uint64_t changes_ = 0;  // that the server had told when the shape was fetched
    PointerImage shape_;
};

}  // namespace pelora

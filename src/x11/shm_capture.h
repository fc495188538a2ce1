// Grabs through MIT shared memory: one segment, refilled by XShmGetImage for every frame.
#pragma once

#include <memory>

#include "x11/x11_types.h"

namespace pelora {

// Lives on one thread at a time (a capture thread). Images stay owned by this and valid until a
// grab of another size or the destruction.
class X11ShmCapture {
  public:
    // `display` must outlive this. Throws "X11ShmCapture requires display", "XShm extension is
    // required for X11 screen capture", "XShmQueryVersion failed".
    explicit X11ShmCapture(X11Display* display);
    ~X11ShmCapture();
    X11ShmCapture(const X11ShmCapture&) = delete;
    X11ShmCapture& operator=(const X11ShmCapture&) = delete;

    // Detaches, unmaps and removes the segment, if there is one.
    void destroySegment() noexcept;

    // An image of this size in pixels, made anew only when the size changes. Throws
    // "X11ShmCapture.ensureSegment requires ...", "XShmCreateImage failed", "shmget failed ...",
    // "shmat failed ...", "XShmAttach failed ..." or the trapped "X11 shm capture error ...".
    X11Image* ensureSegment(int width, int height);

    // The drawable's pixels from (x, y), or null with a line in the debug log. Throws
    // "X11ShmCapture.tryGrab requires drawable", ensureSegment()'s failures and "X server
    // connection lost".
    X11Image* tryGrab(X11Id drawable, int x, int y, int width, int height);

    // tryGrab() that throws "X11 shm capture error ..." or "XShmGetImage failed" instead.
    X11Image* grab(X11Id drawable, int x, int y, int width, int height);

    // The parts of a repeated grab, for owners that put it into a trap of their own: the image, if
    // there is one of exactly this size, and XShmGetImage() into it, which waits for its answer.
    X11Image* imageOfSize(int width, int height) const;
    bool refill(X11Id drawable, int x, int y);

  private:
    struct Segment;

    X11Display* display_;
    std::unique_ptr<Segment> segment_;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace pelora

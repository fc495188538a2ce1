// Grabs through MIT shared memory: one segment, refilled by the server for every frame.
#pragma once

#include <string>

#include "x11/shm_segment.h"
#include "x11/x11_types.h"

namespace pelora {

class X11DrawnPointer;
class X11Requests;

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

    // Gives the image and the segment up, if there are any.
    void destroySegment() noexcept;

    // An image of this size in pixels, made anew only when the size changes, over a segment that is
    // made anew only when it is too small. Throws "X11ShmCapture.ensureSegment requires ...",
    // "XShmCreateImage failed", "shmget failed ...", "shmat failed ..." and "X11 shm capture error
    // ...".
    X11Image* ensureSegment(int width, int height);

    // The drawable's pixels from (x, y), or null with a line in the debug log. Throws
    // "X11ShmCapture.tryGrab requires drawable", ensureSegment()'s failures and "X server
    // connection lost".
    X11Image* tryGrab(X11Id drawable, int x, int y, int width, int height);

    // tryGrab() that throws "X11 shm capture error ..." or "XShmGetImage failed" instead.
    X11Image* grab(X11Id drawable, int x, int y, int width, int height);

    // The two halves of a grab, for owners that send requests of their own beside it: asks for the
    // image that ensureSegment() made to be refilled, and takes the answer.
    unsigned requestRefill(X11Requests& requests, X11Id drawable, int x, int y);
    // Null with a line in the debug log.
    X11Image* takeRefill(X11Requests& requests, unsigned sequence);
    // Throws for a take that gave null, as grab() does.
    [[noreturn]] void throwLastFailure() const;

    // From now on each grab also asks for the pointer, in the same flight of requests. `pointer`
    // must outlive this; null: no longer.
    void accompany(X11DrawnPointer* pointer) { pointer_ = pointer; }

    // The memory, for owners that lay it out by themselves; the next grab takes it back.
    X11ShmSegment& segment();

  private:
    void dropImage() noexcept;

    X11Display* display_;
    X11ShmSegment segment_;
    X11DrawnPointer* pointer_ = nullptr;
    X11Image* image_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    std::string failure_;  // of the last refill; empty where the server gave no reason
};

}  // namespace pelora

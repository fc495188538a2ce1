// A desktop put together from its windows where the root itself reads black.
//
// All of it runs on the monitor source's capture thread. An error of one window only skips that
// window.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "x11/visible_area.h"
#include "x11/window_stack.h"
#include "x11/x11_types.h"

namespace pelora {

class X11DrawnPointer;
class X11Requests;
class X11ShmCapture;

// Paints windows as if each were drawn over those below it, but from the top down: what is covered
// needn't be read. Many windows' pixels are asked for at once, into one piece of shared memory.
class X11StackedGrabber {
  public:
    // Both must outlive this. Throws "x11GrabMonitorByStackingWindows requires ...".
    X11StackedGrabber(X11Display* display, X11Id root, X11ShmCapture& shm);

    // The windows on a black canvas of the region's size (RGB24, stride width x 3). Throws
    // "x11GrabMonitorByStackingWindows requires ...", a failing property read, and "X11 stacked
    // window capture ..." when nothing could be painted.
    void grab(const CaptureRegion& region, std::vector<uint8_t>& rgb, int& rowStride);

    // From now on each picture also asks for the pointer, in the first of its flights of requests
    // that brings pixels. `pointer` must outlive this; null: no longer.
    void accompany(X11DrawnPointer* pointer) { pointer_ = pointer; }
    // From now on only the parts of windows that lie in the region are read, but for a look at each
    // whole window once a second: a part may well be black, and doesn't tell whether the window can
    // be read.
    void readPartsAlone() { partsAlone_ = true; }

  private:
    // One window of the picture in hand.
    struct Window {
        X11StackedWindow place;
        CaptureRegion part;      // of its inside: what is read
        CaptureRegion onCanvas;  // where that lies
        bool judged = false;     // the whole was seen not to be black
        int bitsPerPixel = 0;
        int strideBytes = 0;
        size_t offset = 0;  // in the shared memory
        bool grabbed = false;
        uint32_t visual = 0;
    };
    // How a window's pixels are asked for; each way is tried where the one before gave none.
    enum class Way : uint8_t {
        kNamedPixmap,  // of the redirect that a compositor has made
        kRedirect,     // made and undone around the grab
        kWindow,       // as it is seen
        kNone,
    };
    struct Attempt;
    struct Canvas;
    struct Pixels;

    int paintAll(const CaptureRegion& region, std::vector<uint8_t>& rgb, int rowStride);
    Window placeOnCanvas(const X11StackedWindow& place, const CaptureRegion& region) const;
    void forgetOldVerdicts();
    void paintBatches(std::vector<Window>& windows, Canvas& canvas);
    void grabBatch(std::vector<Window*>& batch, size_t bytes);
    void fly(X11Requests& requests, std::vector<Attempt>& attempts);
    void send(X11Requests& requests, Attempt& attempt, size_t number);
    bool take(X11Requests& requests, Attempt& attempt);
    Pixels pixelsOf(const Window& window) const;
    bool isBlack(const Window& window) const;
    void paint(const Window& window, Canvas& canvas);
    uint32_t pixmapId(X11Requests& requests, size_t number);

    X11Display* display_;
    X11Id root_;
    X11ShmCapture& shm_;
    bool compositeAvailable_;
    X11DrawnPointer* pointer_ = nullptr;
    bool pointerAsked_ = false;        // for the picture in hand
    std::vector<uint32_t> pixmapIds_;  // used again for every flight
    // Windows that had no pixmap of their own the last time: what a redirect is needed for.
    std::unordered_set<X11Id> unredirected_;
    std::unordered_set<X11Id> unredirectedNow_;
    VisibleArea visible_;
    // Where only parts are read: how each window's picture was had when it was last seen whole.
    bool partsAlone_ = false;
    std::unordered_map<X11Id, Way> judgedWays_;
    int64_t judgedSinceNs_ = 0;
    int paintedCount_ = 0;
    bool partFailed_ = false;  // in the picture in hand
};

// The same in one call. Throws what it throws.
void x11GrabMonitorByStackingWindows(X11Display* display,
                                     X11Id root,
                                     X11ShmCapture& shm,
                                     int captureX,
                                     int captureY,
                                     int captureWidth,
                                     int captureHeight,
                                     std::vector<uint8_t>& rgb,
                                     int& rowStride);

}  // namespace pelora

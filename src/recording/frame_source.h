// Where a recording's pixels come from: the interface that every source implements.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace pelora {

// The pointer's position in the source's pixels; meaningless unless `valid`.
struct CursorPositionSample {
    bool valid = false;
    double x = 0;
    double y = 0;
};

// Lives on the capture thread, but for the two operations that say otherwise.
//
// Order of use: prepareCapture() once, encodeResolution() once, grabRgbFrame() for every frame,
// releaseCapture() after a recording that ended well. After a failure only the destructor runs, so
// it releases what is still held.
class IScreenFrameSource {
  public:
    virtual ~IScreenFrameSource() = default;

    // Width and height of the whole source in pixels.
    virtual std::pair<int, int> nativeResolution() const = 0;
    // Width and height of the pictures that grabRgbFrame() gives: both even, both positive.
    virtual std::pair<int, int> encodeResolution() const = 0;
    // Connects, and decides the encode size by applyEvenScaledCaptureDimensions().
    virtual void prepareCapture(int targetWidth) = 0;
    // Fills `rgb` with one picture of the encode size: 3 bytes a pixel (red, green, blue), rows top
    // to bottom, `strideBytes` apart. False when no picture could be had; may also throw. What
    // `rgb` held before has no meaning, and the source may resize it: the caller passes the same
    // vector again to spare the allocation.
    virtual bool grabRgbFrame(std::vector<uint8_t>& rgb,
                              int& width,
                              int& height,
                              int& strideBytes) = 0;
    virtual void releaseCapture() = 0;

    // Any thread, while the capture thread grabs.
    virtual CursorPositionSample pollCursorPosition() { return {}; }

    // A descriptor that poll(2) finds readable while the server has sent something that nobody has
    // taken in; -1: there is none. Asked before every wait, from prepareCapture() on, and only
    // borrowed. The capture thread sleeps on it until the next picture is due, and while paused.
    virtual int eventDescriptor() const { return -1; }
    // Takes in all that the server has sent, without waiting, so that its buffers go back to it and
    // eventDescriptor() is quiet again. Called when that was readable, once a millisecond at most;
    // may throw. What a grab left behind in queues of the library alone isn't waited for: a source
    // that can leave such a thing takes it in at the end of the grab.
    virtual void pump() {}

    // Asks a prepareCapture() or grabRgbFrame() that waits for its server to give up soon, by
    // throwing. Any thread; the source is not used any further.
    virtual void interruptWait() noexcept {}
};

// The size that is encoded for a native size and the caller's largest width, all in pixels. Never
// scales up; keeps the aspect ratio by truncation; makes each side even by rounding down, as H.264
// in 4:2:0 needs. Throws "applyEvenScaledCaptureDimensions ..." for sizes below 1 and for results
// that vanish.
void applyEvenScaledCaptureDimensions(
    int nativeWidth, int nativeHeight, int targetWidth, int& width, int& height);

}  // namespace pelora

// The frame source of a window recording on X11.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "recording/frame_source.h"
#include "session/picture_options.h"
#include "x11/black_frames.h"
#include "x11/composite_capture.h"
#include "x11/display.h"
#include "x11/drawn_pointer.h"
#include "x11/shm_capture.h"
#include "x11/x11_types.h"

namespace pelora {

// Constructed on the thread that starts the recording, then used on the capture thread alone, over
// a connection that nobody else uses meanwhile. interruptWait() from any thread.
//
// The window is read through a redirect of its own, so that what covers it isn't seen; where the
// server has no redirects, by plain grabs of the window. Its size is read once: of a window that
// grows, the top left part is recorded; one that shrinks or goes away ends the recording. Of an
// area nothing else is grabbed, but for what BlackFrameJudge does, and the window may shrink as
// long as it holds the area. The pointer is drawn by its place alone, also where it is over what
// covers the window.
class X11WindowFrameSource : public IScreenFrameSource {
  public:
    // `display` must outlive this. Throws "X11WindowFrameSource requires display",
    // "X11WindowFrameSource requires positive windowId", "X11WindowFrameSource window is not
    // available", and of options what requireAreaInside() and X11DrawnPointer throw.
    X11WindowFrameSource(X11Display* display, int windowId, const PictureOptions& options = {});
    // The same with a connection of its own.
    X11WindowFrameSource(XDisplayPtr display, int windowId, const PictureOptions& options = {});
    // Undoes the redirect, without waiting for the server.
    ~X11WindowFrameSource() override = default;
    X11WindowFrameSource(const X11WindowFrameSource&) = delete;
    X11WindowFrameSource& operator=(const X11WindowFrameSource&) = delete;

    // The window's inside.
    std::pair<int, int> nativeResolution() const override;
    std::pair<int, int> encodeResolution() const override;
    void prepareCapture(int targetWidth) override;
    // Throws "X11WindowFrameSource.grabRgbFrame requires ...", "X11 composite capture error ...",
    // "X11 shm capture error ..." and, at the third black frame in a row, "X11 capture returned
    // black frames ...".
    bool grabRgbFrame(std::vector<uint8_t>& rgb, int& width, int& height, int& rowStride) override;
    void releaseCapture() override {}
    // So that a server that goes is missed at once, also in a pause.
    int eventDescriptor() const override;
    void pump() override;
    void interruptWait() noexcept override { interruption_.raise(); }

  private:
    // Which image, and whether it came through the redirect.
    std::pair<X11Image*, bool> grabImage(const CaptureRegion& region);

    XDisplayPtr ownDisplay_;
    X11Display* display_;
    int windowId_;
    const PictureOptions options_;
    X11Interruption interruption_;
    int windowWidth_ = 0;
    int windowHeight_ = 0;
    CaptureRegion region_;  // the part of its inside that is recorded
    int encodeWidth_ = 0;
    int encodeHeight_ = 0;
    BlackFrameJudge judge_;
    std::vector<uint8_t> scratch_;
    std::unique_ptr<X11DrawnPointer> pointer_;
    // Destroyed from the bottom: the redirect is undone, then the segment goes.
    std::unique_ptr<X11ShmCapture> shm_;
    std::unique_ptr<X11CompositeCapture> composite_;
};

}  // namespace pelora

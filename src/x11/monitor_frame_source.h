// The frame source of a monitor recording on X11.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "recording/frame_source.h"
#include "session/picture_options.h"
#include "x11/black_frames.h"
#include "x11/composite_capture.h"
#include "x11/display.h"
#include "x11/drawable_grab.h"
#include "x11/drawn_pointer.h"
#include "x11/shm_capture.h"
#include "x11/stacked_capture.h"
#include "x11/x11_types.h"

namespace pelora {

// Constructed on the thread that starts the recording, then used on the capture thread alone, over
// a server connection of its own. prepareCapture() settles how the monitor is read, for good: from
// the root window, through a redirect of the root, or window by window. Of an area no other pixels
// of the root are grabbed, but for one look at the whole monitor in prepareCapture(), which tells
// whether it can be read, and those of BlackFrameJudge. interruptWait() from any thread.
class X11MonitorFrameSource : public IScreenFrameSource {
  public:
    // Throws what x11OpenDisplayOrThrow(), parseMonitorPath() and x11ResolveMonitorCaptureRegion()
    // throw, and of options those of requireAreaInside() and X11DrawnPointer.
    explicit X11MonitorFrameSource(const std::string& monitorPath,
                                   const PictureOptions& options = {});
    ~X11MonitorFrameSource() override = default;
    X11MonitorFrameSource(const X11MonitorFrameSource&) = delete;
    X11MonitorFrameSource& operator=(const X11MonitorFrameSource&) = delete;

    std::pair<int, int> nativeResolution() const override;
    std::pair<int, int> encodeResolution() const override;
    void prepareCapture(int targetWidth) override;
    bool grabRgbFrame(std::vector<uint8_t>& rgb, int& width, int& height, int& rowStride) override;
    void releaseCapture() override {}
    // So that a server that goes is missed at once, also in a pause.
    int eventDescriptor() const override;
    void pump() override;
    void interruptWait() noexcept override { interruption_.raise(); }

  private:
    enum class Mode : uint8_t { kNone, kRoot, kComposite, kStacked };

    void chooseOtherMode();
    void grab(const CaptureRegion& region, std::vector<uint8_t>& rgb, int& rowStride);
    X11Grabbed grabRoot(const CaptureRegion& region, std::vector<uint8_t>& rgb, int& rowStride);
    bool scales() const;

    const PictureOptions options_;
    std::string monitorPath_;
    XDisplayPtr display_;
    X11Interruption interruption_;
    X11Id root_ = 0;
    int outputIndex_ = 0;
    CaptureRegion monitor_;
    CaptureRegion region_;  // the part of it that is recorded
    int encodeWidth_ = 0;
    int encodeHeight_ = 0;
    BlackFrameJudge judge_;
    Mode mode_ = Mode::kNone;
    std::vector<uint8_t> scratch_;
    // Destroyed from the bottom, before the display: the redirect is undone, then the segment goes.
    std::unique_ptr<X11DrawnPointer> pointer_;
    std::unique_ptr<X11ShmCapture> shm_;
    std::unique_ptr<X11CompositeCapture> composite_;
    std::unique_ptr<X11StackedGrabber> stacked_;
};

}  // namespace pelora

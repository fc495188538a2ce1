// The frame source of a monitor recording on X11.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "recording/frame_source.h"
#include "x11/composite_capture.h"
#include "x11/display.h"
#include "x11/shm_capture.h"
#include "x11/stacked_capture.h"
#include "x11/x11_types.h"

namespace pelora {

// Constructed on the thread that starts the recording, then used on the capture thread alone, over
// a server connection of its own. prepareCapture() settles how the monitor is read, for good: from
// the root window, through a redirect of the root, or window by window. interruptWait() from any
// thread.
class X11MonitorFrameSource : public IScreenFrameSource {
  public:
    // Throws what x11OpenDisplayOrThrow(), parseMonitorPath() and x11ResolveMonitorCaptureRegion()
    // throw.
    explicit X11MonitorFrameSource(const std::string& monitorPath);
    ~X11MonitorFrameSource() override = default;
    X11MonitorFrameSource(const X11MonitorFrameSource&) = delete;
    X11MonitorFrameSource& operator=(const X11MonitorFrameSource&) = delete;

    std::pair<int, int> nativeResolution() const override;
    std::pair<int, int> encodeResolution() const override;
    void prepareCapture(int targetWidth) override;
    bool grabRgbFrame(std::vector<uint8_t>& rgb, int& width, int& height, int& rowStride) override;
    void releaseCapture() override {}
    void interruptWait() noexcept override { interruption_.raise(); }

  private:
    enum class Mode : uint8_t { kNone, kRoot, kComposite, kStacked };

    bool tryGrabRoot(std::vector<uint8_t>& rgb, int& rowStride);
    bool scales() const;
    void scaleIfWanted(std::vector<uint8_t>& rgb, int& rowStride);
    void grabFromRoot(std::vector<uint8_t>& rgb, int& rowStride);
    void grabFromWindows(std::vector<uint8_t>& rgb, int& rowStride);
    void grabFromComposite(std::vector<uint8_t>& rgb, int& rowStride);

    std::string monitorPath_;
    XDisplayPtr display_;
    X11Interruption interruption_;
    X11Id root_ = 0;
    int outputIndex_ = 0;
    CaptureRegion region_;
    int encodeWidth_ = 0;
    int encodeHeight_ = 0;
    int consecutiveBlackFrames_ = 0;
    Mode mode_ = Mode::kNone;
    std::vector<uint8_t> scratch_;
    // Destroyed from the bottom, before the display: the redirect is undone, then the segment goes.
    std::unique_ptr<X11ShmCapture> shm_;
    std::unique_ptr<X11CompositeCapture> composite_;
    std::unique_ptr<X11StackedGrabber> stacked_;
};

}  // namespace pelora

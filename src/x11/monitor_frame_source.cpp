// Choosing how a monitor can be read, and reading it.
#include "x11/monitor_frame_source.h"

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "x11/black_frames.h"
#include "x11/discovery.h"
#include "x11/drawable_grab.h"
#include "x11/frame_scaling.h"
#include "x11/x11_handles.h"

namespace pelora {

// The display is a member of its own, so that a refused path or output closes it again.
X11MonitorFrameSource::X11MonitorFrameSource(const std::string& monitorPath)
    : monitorPath_(monitorPath),
      display_(x11OpenDisplayOrThrow()),
      interruption_(display_.get()),
      root_(DefaultRootWindow(display_.get())) {
    parseMonitorPath(monitorPath_, outputIndex_);
    region_ = x11ResolveMonitorCaptureRegion(display_.get(), outputIndex_);
    encodeWidth_ = region_.width;
    encodeHeight_ = region_.height;
}

std::pair<int, int> X11MonitorFrameSource::nativeResolution() const {
    return {region_.width, region_.height};
}

std::pair<int, int> X11MonitorFrameSource::encodeResolution() const {
    if (encodeWidth_ < 1 || encodeHeight_ < 1) {
        throwContractError("X11MonitorFrameSource.encodeResolution requires prepareCapture");
    }
    return {encodeWidth_, encodeHeight_};
}

void X11MonitorFrameSource::prepareCapture(int targetWidth) {
    if (targetWidth < 1) {
        throwContractError("X11MonitorFrameSource.prepareCapture requires targetWidth > 0");
    }
    linuxDebugLog("X11MonitorFrameSource.prepareCapture: scaling dimensions");
    applyEvenScaledCaptureDimensions(region_.width, region_.height, targetWidth, encodeWidth_,
                                     encodeHeight_);
    linuxDebugLog("X11MonitorFrameSource.prepareCapture: capture size " +
                  std::to_string(encodeWidth_) + "x" + std::to_string(encodeHeight_));
    consecutiveBlackFrames_ = 0;
    mode_ = Mode::kNone;
    if (shm_ == nullptr) {
        shm_ = std::make_unique<X11ShmCapture>(display_.get());
    }
    int rowStride = 0;
    if (tryGrabRoot(scratch_, rowStride)) {
        mode_ = Mode::kRoot;
        linuxDebugLog("X11MonitorFrameSource.prepareCapture: using direct root capture");
        return;
    }
    linuxDebugLog(
        "X11MonitorFrameSource.prepareCapture: direct root capture unavailable or black; probing "
        "composite redirect");
    // The old redirect first: two of one client on one window would be an error.
    composite_.reset();
    composite_ = std::make_unique<X11CompositeCapture>(display_.get(), root_);
    if (composite_->isActive() && composite_->usesWindowRedirect()) {
        mode_ = Mode::kComposite;
        linuxDebugLog("X11MonitorFrameSource.prepareCapture: using composite window redirect");
        return;
    }
    composite_.reset();
    stacked_ = std::make_unique<X11StackedGrabber>(display_.get(), root_, *shm_);
    mode_ = Mode::kStacked;
    linuxDebugLog("X11MonitorFrameSource.prepareCapture: using stacked window capture");
}

bool X11MonitorFrameSource::grabRgbFrame(std::vector<uint8_t>& rgb,
                                         int& width,
                                         int& height,
                                         int& rowStride) {
    switch (mode_) {
        case Mode::kNone:
            throwContractError("X11MonitorFrameSource.grabRgbFrame requires prepareCapture");
        case Mode::kRoot:
            grabFromRoot(rgb, rowStride);
            break;
        case Mode::kComposite:
            grabFromComposite(rgb, rowStride);
            break;
        case Mode::kStacked:
            grabFromWindows(rgb, rowStride);
            break;
    }
    validateCaptureNotBlack(rgb, consecutiveBlackFrames_, mode_ == Mode::kComposite);
    width = encodeWidth_;
    height = encodeHeight_;
    return true;
}

bool X11MonitorFrameSource::tryGrabRoot(std::vector<uint8_t>& rgb, int& rowStride) {
    return x11TryGrabMonitorRegionToRgb(display_.get(), *shm_, root_, region_.x, region_.y,
                                        region_.width, region_.height, rgb, rowStride);
}

bool X11MonitorFrameSource::scales() const {
    return encodeWidth_ != region_.width || encodeHeight_ != region_.height;
}

// From scratch_, where a picture that is to be scaled was grabbed.
void X11MonitorFrameSource::scaleIfWanted(std::vector<uint8_t>& rgb, int& rowStride) {
    if (scales()) {
        x11ScaleRgb24(scratch_.data(), region_.width, region_.height, rowStride, encodeWidth_,
                      encodeHeight_, rgb, rowStride);
    }
}

void X11MonitorFrameSource::grabFromRoot(std::vector<uint8_t>& rgb, int& rowStride) {
    if (!tryGrabRoot(scales() ? scratch_ : rgb, rowStride)) {
        throwContractError("X11MonitorFrameSource.grabRgbFrame direct root capture failed");
    }
    scaleIfWanted(rgb, rowStride);
}

void X11MonitorFrameSource::grabFromWindows(std::vector<uint8_t>& rgb, int& rowStride) {
    stacked_->grab(region_, scales() ? scratch_ : rgb, rowStride);
    scaleIfWanted(rgb, rowStride);
}

void X11MonitorFrameSource::grabFromComposite(std::vector<uint8_t>& rgb, int& rowStride) {
    X11Image* const image = composite_->grab(region_.x, region_.y, region_.width, region_.height);
    x11ImageToScaledRgb24(display_.get(), image, region_.width, region_.height, encodeWidth_,
                          encodeHeight_, scratch_, rgb, rowStride);
}

}  // namespace pelora

// Choosing how a monitor can be read, and reading it.
#include "x11/monitor_frame_source.h"

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "x11/discovery.h"
#include "x11/frame_scaling.h"
#include "x11/image_conversion.h"
#include "x11/requests.h"
#include "x11/x11_handles.h"

namespace pelora {

// The display is a member of its own, so that a refused path or output closes it again.
X11MonitorFrameSource::X11MonitorFrameSource(const std::string& monitorPath,
                                             const PictureOptions& options)
    : options_(options),
      monitorPath_(monitorPath),
      display_(x11OpenDisplayOrThrow()),
      interruption_(display_.get()),
      root_(DefaultRootWindow(display_.get())) {
    parseMonitorPath(monitorPath_, outputIndex_);
    monitor_ = x11ResolveMonitorCaptureRegion(display_.get(), outputIndex_);
    region_ = monitor_;
    if (options_.area) {
        const CaptureArea& area = *options_.area;
        requireAreaInside(area, monitor_.width, monitor_.height);
        region_ = {monitor_.x + area.x, monitor_.y + area.y, area.width, area.height};
    }
    if (options_.pointer) {
        pointer_ = std::make_unique<X11DrawnPointer>(display_.get(), root_);
    }
    encodeWidth_ = region_.width;
    encodeHeight_ = region_.height;
}

std::pair<int, int> X11MonitorFrameSource::nativeResolution() const {
    return {monitor_.width, monitor_.height};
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
    judge_.begin(options_.area ? [this](std::vector<uint8_t>& rgb) {
        int rowStride = 0;
        grab(monitor_, rgb, rowStride);
    } : BlackFrameJudge::GrabWhole());
    mode_ = Mode::kNone;
    if (shm_ == nullptr) {
        shm_ = std::make_unique<X11ShmCapture>(display_.get());
    }
    int rowStride = 0;
    const bool rootIsReadable = grabRoot(monitor_, scratch_, rowStride) == X11Grabbed::kPicture;
    if (options_.area) {
        // The memory for all of the monitor.
        shm_->destroySegment();
        scratch_ = {};
    }
    shm_->accompany(pointer_.get());
    if (rootIsReadable) {
        mode_ = Mode::kRoot;
        linuxDebugLog("X11MonitorFrameSource.prepareCapture: using direct root capture");
        return;
    }
    linuxDebugLog(
        "X11MonitorFrameSource.prepareCapture: direct root capture unavailable or black; probing "
        "composite redirect");
    chooseOtherMode();
}

// Of a desktop whose root can't be read.
void X11MonitorFrameSource::chooseOtherMode() {
    // The old redirect first: two of one client on one window would be an error.
    composite_.reset();
    composite_ = std::make_unique<X11CompositeCapture>(display_.get(), root_);
    if (composite_->isActive() && composite_->usesWindowRedirect()) {
        mode_ = Mode::kComposite;
        composite_->accompany(pointer_.get());
        linuxDebugLog("X11MonitorFrameSource.prepareCapture: using composite window redirect");
        return;
    }
    composite_.reset();
    stacked_ = std::make_unique<X11StackedGrabber>(display_.get(), root_, *shm_);
    stacked_->accompany(pointer_.get());
    if (options_.area) {
        stacked_->readPartsAlone();
    }
    mode_ = Mode::kStacked;
    linuxDebugLog("X11MonitorFrameSource.prepareCapture: using stacked window capture");
}

bool X11MonitorFrameSource::grabRgbFrame(std::vector<uint8_t>& rgb,
                                         int& width,
                                         int& height,
                                         int& rowStride) {
    grab(region_, scales() ? scratch_ : rgb, rowStride);
    if (scales()) {
        x11ScaleRgb24(scratch_.data(), region_.width, region_.height, rowStride, encodeWidth_,
                      encodeHeight_, rgb, rowStride);
    }
    judge_.validate(rgb, mode_ == Mode::kComposite);
    if (pointer_ != nullptr) {
        pointer_->draw(region_, encodeWidth_, encodeHeight_, rgb);
    }
    width = encodeWidth_;
    height = encodeHeight_;
    return true;
}

bool X11MonitorFrameSource::scales() const {
    return encodeWidth_ != region_.width || encodeHeight_ != region_.height;
}

X11Grabbed X11MonitorFrameSource::grabRoot(const CaptureRegion& region,
                                           std::vector<uint8_t>& rgb,
                                           int& rowStride) {
    return x11GrabMonitorRegionToRgb(display_.get(), *shm_, root_, region, rgb, rowStride);
}

void X11MonitorFrameSource::grab(const CaptureRegion& region,
                                 std::vector<uint8_t>& rgb,
                                 int& rowStride) {
    switch (mode_) {
        case Mode::kNone:
            throwContractError("X11MonitorFrameSource.grabRgbFrame requires prepareCapture");
        case Mode::kRoot: {
            const X11Grabbed grabbed = grabRoot(region, rgb, rowStride);
            // Whether the whole is black too is for the judge to see.
            const bool blackArea = grabbed == X11Grabbed::kBlack && options_.area;
            if (grabbed != X11Grabbed::kPicture && !blackArea) {
                throwContractError("X11MonitorFrameSource.grabRgbFrame direct root capture failed");
            }
            break;
        }
        case Mode::kComposite:
            x11ConvertXImageToRgb24(
                display_.get(), composite_->grab(region.x, region.y, region.width, region.height),
                region.width, region.height, rgb, rowStride);
            break;
        case Mode::kStacked:
            stacked_->grab(region, rgb, rowStride);
            break;
    }
}

int X11MonitorFrameSource::eventDescriptor() const {
    return x11EventDescriptor(display_.get());
}

void X11MonitorFrameSource::pump() {
    x11PumpEvents(display_.get());
}

}  // namespace pelora

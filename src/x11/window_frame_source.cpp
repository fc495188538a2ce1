#include "x11/window_frame_source.h"

#include "base/contract_error.h"
#include "x11/black_frames.h"
#include "x11/discovery.h"
#include "x11/frame_scaling.h"

namespace pelora {

X11WindowFrameSource::X11WindowFrameSource(X11Display* display, int windowId)
    : display_(display), windowId_(windowId), interruption_(display) {
    if (display == nullptr) {
        throwContractError("X11WindowFrameSource requires display");
    }
    if (windowId < 1) {
        throwContractError("X11WindowFrameSource requires positive windowId");
    }
    const WindowRectResult rect = x11WindowRect(display, windowId);
    if (!rect.valid) {
        throwContractError("X11WindowFrameSource window is not available");
    }
    windowWidth_ = static_cast<int>(rect.width);
    windowHeight_ = static_cast<int>(rect.height);
    encodeWidth_ = windowWidth_;
    encodeHeight_ = windowHeight_;
}

X11WindowFrameSource::X11WindowFrameSource(XDisplayPtr display, int windowId)
    : X11WindowFrameSource(display.get(), windowId) {
    ownDisplay_ = std::move(display);
}

std::pair<int, int> X11WindowFrameSource::nativeResolution() const {
    return {windowWidth_, windowHeight_};
}

std::pair<int, int> X11WindowFrameSource::encodeResolution() const {
    if (encodeWidth_ < 1 || encodeHeight_ < 1) {
        throwContractError("X11WindowFrameSource.encodeResolution requires prepareCapture");
    }
    return {encodeWidth_, encodeHeight_};
}

void X11WindowFrameSource::prepareCapture(int targetWidth) {
    if (targetWidth < 1) {
        throwContractError("X11WindowFrameSource.prepareCapture requires targetWidth > 0");
    }
    applyEvenScaledCaptureDimensions(windowWidth_, windowHeight_, targetWidth, encodeWidth_,
                                     encodeHeight_);
    consecutiveBlackFrames_ = 0;
    if (composite_ == nullptr) {
        composite_ = std::make_unique<X11CompositeCapture>(display_, static_cast<X11Id>(windowId_));
    }
    if (!composite_->isActive() && shm_ == nullptr) {
        shm_ = std::make_unique<X11ShmCapture>(display_);
    }
}

std::pair<X11Image*, bool> X11WindowFrameSource::grabImage() {
    if (composite_ != nullptr && composite_->isActive()) {
        return {composite_->grab(0, 0, windowWidth_, windowHeight_), true};
    }
    if (shm_ == nullptr) {
        throwContractError(composite_ == nullptr
                               ? "X11WindowFrameSource.grabRgbFrame requires prepareCapture"
                               : "X11WindowFrameSource.grabRgbFrame requires shm fallback capture");
    }
    return {shm_->grab(static_cast<X11Id>(windowId_), 0, 0, windowWidth_, windowHeight_), false};
}

bool X11WindowFrameSource::grabRgbFrame(std::vector<uint8_t>& rgb,
                                        int& width,
                                        int& height,
                                        int& rowStride) {
    const auto [image, viaComposite] = grabImage();
    x11ImageToScaledRgb24(display_, image, windowWidth_, windowHeight_, encodeWidth_, encodeHeight_,
                          scratch_, rgb, rowStride);
    validateCaptureNotBlack(rgb, consecutiveBlackFrames_, viaComposite);
    width = encodeWidth_;
    height = encodeHeight_;
    return true;
}

}  // namespace pelora

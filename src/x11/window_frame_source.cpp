#include "x11/window_frame_source.h"

#include "base/contract_error.h"
#include "x11/discovery.h"
#include "x11/frame_scaling.h"
#include "x11/image_conversion.h"
#include "x11/requests.h"

namespace pelora {

X11WindowFrameSource::X11WindowFrameSource(X11Display* display,
                                           int windowId,
                                           const PictureOptions& options)
    : display_(display), windowId_(windowId), options_(options), interruption_(display) {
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
    region_ = {0, 0, windowWidth_, windowHeight_};
    if (options_.area) {
        const CaptureArea& area = *options_.area;
        requireAreaInside(area, windowWidth_, windowHeight_);
        region_ = {area.x, area.y, area.width, area.height};
    }
    if (options_.pointer) {
        pointer_ = std::make_unique<X11DrawnPointer>(display, static_cast<X11Id>(windowId));
    }
    encodeWidth_ = region_.width;
    encodeHeight_ = region_.height;
}

X11WindowFrameSource::X11WindowFrameSource(XDisplayPtr display,
                                           int windowId,
                                           const PictureOptions& options)
    : X11WindowFrameSource(display.get(), windowId, options) {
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
    applyEvenScaledCaptureDimensions(region_.width, region_.height, targetWidth, encodeWidth_,
                                     encodeHeight_);
    judge_.begin(options_.area ? [this](std::vector<uint8_t>& rgb) {
        int rowStride = 0;
        x11ConvertXImageToRgb24(display_, grabImage({0, 0, windowWidth_, windowHeight_}).first,
                                windowWidth_, windowHeight_, rgb, rowStride);
    } : BlackFrameJudge::GrabWhole());
    if (composite_ == nullptr) {
        composite_ = std::make_unique<X11CompositeCapture>(display_, static_cast<X11Id>(windowId_));
    }
    if (!composite_->isActive() && shm_ == nullptr) {
        shm_ = std::make_unique<X11ShmCapture>(display_);
        shm_->accompany(pointer_.get());
    }
    composite_->accompany(pointer_.get());
}

std::pair<X11Image*, bool> X11WindowFrameSource::grabImage(const CaptureRegion& region) {
    if (composite_ != nullptr && composite_->isActive()) {
        return {composite_->grab(region.x, region.y, region.width, region.height), true};
    }
    if (shm_ == nullptr) {
        throwContractError(composite_ == nullptr
                               ? "X11WindowFrameSource.grabRgbFrame requires prepareCapture"
                               : "X11WindowFrameSource.grabRgbFrame requires shm fallback capture");
    }
    return {
        shm_->grab(static_cast<X11Id>(windowId_), region.x, region.y, region.width, region.height),
        false};
}

bool X11WindowFrameSource::grabRgbFrame(std::vector<uint8_t>& rgb,
                                        int& width,
                                        int& height,
                                        int& rowStride) {
    const auto [image, viaComposite] = grabImage(region_);
    x11ImageToScaledRgb24(display_, image, region_.width, region_.height, encodeWidth_,
                          encodeHeight_, scratch_, rgb, rowStride);
    judge_.validate(rgb, viaComposite);
    if (pointer_ != nullptr) {
        pointer_->draw(region_, encodeWidth_, encodeHeight_, rgb);
    }
    width = encodeWidth_;
    height = encodeHeight_;
    return true;
}

int X11WindowFrameSource::eventDescriptor() const {
    return x11EventDescriptor(display_);
}

void X11WindowFrameSource::pump() {
    x11PumpEvents(display_);
}

}  // namespace pelora

// An XImage over the segment, and the one request that fills it.
#include "x11/shm_capture.h"

#include <xcb/shm.h>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "x11/display.h"
#include "x11/drawn_pointer.h"
#include "x11/pixel_layout.h"
#include "x11/requests.h"
#include "x11/x11_handles.h"

namespace pelora {

X11ShmCapture::X11ShmCapture(X11Display* display) : display_(display), segment_(display) {
    if (display == nullptr) {
        throwContractError("X11ShmCapture requires display");
    }
    x11EnsureThreadingInitialized();
    X11Requests requests(display);
    if (!x11HasExtension(display, xcb_shm_id)) {
        throwContractError("XShm extension is required for X11 screen capture");
    }
    const auto version = requests.answer<xcb_shm_query_version_reply_t>(
        xcb_shm_query_version(requests.connection()));
    if (!version) {
        throwContractError("XShmQueryVersion failed");
    }
    linuxDebugLog("X11ShmCapture: initialized XShm version " +
                  std::to_string(version->major_version) + "." +
                  std::to_string(version->minor_version));
}

X11ShmCapture::~X11ShmCapture() {
    destroySegment();
}

void X11ShmCapture::destroySegment() noexcept {
    dropImage();
    segment_.release();
}

void X11ShmCapture::dropImage() noexcept {
    if (image_ != nullptr) {
        // The pixels are the segment's, not malloc's.
        image_->data = nullptr;
        XDestroyImage(image_);
        image_ = nullptr;
    }
    width_ = 0;
    height_ = 0;
}

X11Image* X11ShmCapture::ensureSegment(int width, int height) {
    if (width < 1) {
        throwContractError("X11ShmCapture.ensureSegment requires width > 0");
    }
    if (height < 1) {
        throwContractError("X11ShmCapture.ensureSegment requires height > 0");
    }
    if (width_ == width && height_ == height) {
        return image_;
    }
    dropImage();
    const int depth = DefaultDepth(display_, DefaultScreen(display_));
    image_ = x11MakeImage(display_, depth, width, height, nullptr);
    if (image_ == nullptr) {
        throwContractError("XShmCreateImage failed");
    }
    segment_.require(static_cast<size_t>(image_->bytes_per_line) *
                     static_cast<size_t>(image_->height));
    image_->data = reinterpret_cast<char*>(segment_.memory());
    width_ = width;
    height_ = height;
    return image_;
}

X11ShmSegment& X11ShmCapture::segment() {
    dropImage();
    return segment_;
}

unsigned X11ShmCapture::requestRefill(X11Requests& requests, X11Id drawable, int x, int y) {
    if (pointer_ != nullptr) {
        pointer_->ask(requests);
    }
    return xcb_shm_get_image(requests.connection(), static_cast<xcb_drawable_t>(drawable),
                             static_cast<int16_t>(x), static_cast<int16_t>(y),
                             static_cast<uint16_t>(width_), static_cast<uint16_t>(height_), ~0U,
                             XCB_IMAGE_FORMAT_Z_PIXMAP, segment_.id(), 0)
        .sequence;
}

X11Image* X11ShmCapture::takeRefill(X11Requests& requests, unsigned sequence) {
    if (pointer_ != nullptr) {
        pointer_->take(requests);
    }
    const auto refilled =
        requests.answer<xcb_shm_get_image_reply_t>(xcb_shm_get_image_cookie_t{sequence});
    failure_ = x11ErrorMessage(display_, X11ErrorKind::ShmCapture, refilled.errorCode);
    // A drawable whose pixels have another size was written in another layout than the image's.
    if (refilled &&
        x11PixelLayout(display_, refilled->depth, width_).bitsPerPixel == image_->bits_per_pixel) {
        const ColorMasks masks = x11VisualMasks(display_, refilled->visual);
        image_->depth = refilled->depth;
        image_->red_mask = masks.red;
        image_->green_mask = masks.green;
        image_->blue_mask = masks.blue;
        return image_;
    }
    linuxDebugLog("X11ShmCapture.tryGrab failed: " +
                  (failure_.empty() ? std::string("XShmGetImage returned 0") : failure_));
    return nullptr;
}

X11Image* X11ShmCapture::tryGrab(X11Id drawable, int x, int y, int width, int height) {
    if (drawable == 0) {
        throwContractError("X11ShmCapture.tryGrab requires drawable");
    }
    ensureSegment(width, height);
    X11Requests requests(display_);
    return takeRefill(requests, requestRefill(requests, drawable, x, y));
}

void X11ShmCapture::throwLastFailure() const {
    throwContractError(failure_.empty() ? "XShmGetImage failed" : failure_);
}

X11Image* X11ShmCapture::grab(X11Id drawable, int x, int y, int width, int height) {
    X11Image* const image = tryGrab(drawable, x, y, width, height);
    if (image == nullptr) {
        throwLastFailure();
    }
    return image;
}

}  // namespace pelora

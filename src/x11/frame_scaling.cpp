// The steps between a grabbed image and a frame of the encode size.
#include "x11/frame_scaling.h"

#include "base/contract_error.h"
#include "base/environment.h"
#include "pixels/rgb24.h"
#include "x11/image_conversion.h"
#include "x11/shm_capture.h"
#include "x11/x11_handles.h"

namespace pelora {
namespace {

// The count of black frames before this one at which a recording ends.
constexpr int kToleratedBlackFrames = 2;

void scaleInto(const uint8_t* src,
               int sourceWidth,
               int sourceHeight,
               int sourceStrideBytes,
               int destWidth,
               int destHeight,
               std::vector<uint8_t>& dst,
               int& destStride) {
    destStride = destWidth * 3;
    resizeRgb24(dst, destWidth, destHeight);
    scaleRgb24Nearest(src, sourceWidth, sourceHeight, sourceStrideBytes, destWidth, destHeight,
                      dst.data());
}

}  // namespace

bool x11TryGrabMonitorRegionToRgb(X11Display* display,
                                  X11ShmCapture& shm,
                                  X11Id root,
                                  int x,
                                  int y,
                                  int width,
                                  int height,
                                  std::vector<uint8_t>& rgb,
                                  int& rowStride) {
    if (display == nullptr) {
        throwContractError("x11TryGrabMonitorRegionToRgb requires display");
    }
    if (root == 0) {
        throwContractError("x11TryGrabMonitorRegionToRgb requires root");
    }
    if (width < 1) {
        throwContractError("x11TryGrabMonitorRegionToRgb requires captureWidth > 0");
    }
    if (height < 1) {
        throwContractError("x11TryGrabMonitorRegionToRgb requires captureHeight > 0");
    }
    XImagePtr plain;
    X11Image* image = shm.tryGrab(root, x, y, width, height);
    if (image == nullptr) {
        plain.reset(x11TryGetImage(display, root, x, y, width, height));
        image = plain.get();
    }
    if (image == nullptr) {
        return false;
    }
    x11ConvertXImageToRgb24(display, image, width, height, rgb, rowStride);
    return !x11RgbBufferIsMostlyBlack(rgb);
}

void validateCaptureNotBlack(const std::vector<uint8_t>& rgb,
                             int& consecutiveBlackFrames,
                             bool viaComposite) {
    if (!x11RgbBufferIsMostlyBlack(rgb)) {
        consecutiveBlackFrames = 0;
        return;
    }
    if (consecutiveBlackFrames++ < kToleratedBlackFrames) {
        return;
    }
    if (waylandDisplayIsSet()) {
        throwContractError(
            "X11 capture returned black frames while WAYLAND_DISPLAY is set; the compositor "
            "desktop is not readable via X11. Use Wayland portal capture (remove "
            "PELORA_LINUX_SESSION=x11) or log into an Xorg session");
    }
    if (viaComposite) {
        throwContractError(
            "X11 capture returned black frames via XComposite; this desktop session may not "
            "support screen capture");
    }
    throwContractError(
        "X11 capture returned black frames (compositor-backed desktop). Use Wayland portal "
        "capture or an Xorg session with direct framebuffer access");
}

void x11ScaleRgb24(const uint8_t* src,
                   int sourceWidth,
                   int sourceHeight,
                   int sourceStrideBytes,
                   int destWidth,
                   int destHeight,
                   std::vector<uint8_t>& dst,
                   int& destStride) {
    if (sourceWidth < 1) {
        throwContractError("x11ScaleRgb24 requires sourceWidth > 0");
    }
    if (sourceHeight < 1) {
        throwContractError("x11ScaleRgb24 requires sourceHeight > 0");
    }
    if (destWidth < 1) {
        throwContractError("x11ScaleRgb24 requires destWidth > 0");
    }
    if (destHeight < 1) {
        throwContractError("x11ScaleRgb24 requires destHeight > 0");
    }
    if (sourceStrideBytes < 1) {
        throwContractError("x11ScaleRgb24 requires sourceStrideBytes > 0");
    }
    scaleInto(src, sourceWidth, sourceHeight, sourceStrideBytes, destWidth, destHeight, dst,
              destStride);
}

void x11ImageToScaledRgb24(X11Display* display,
                           X11Image* image,
                           int sourceWidth,
                           int sourceHeight,
                           int destWidth,
                           int destHeight,
                           std::vector<uint8_t>& dst,
                           int& destStride) {
    if (sourceWidth == destWidth && sourceHeight == destHeight) {
        x11ConvertXImageToRgb24(display, image, sourceWidth, sourceHeight, dst, destStride);
        return;
    }
    // Kept for the next frame: one per capture thread, which ends with its recording.
    thread_local std::vector<uint8_t> scratch;
    int sourceStride = 0;
    x11ConvertXImageToRgb24(display, image, sourceWidth, sourceHeight, scratch, sourceStride);
    if (destWidth < 1 || destHeight < 1) {
        destStride = destWidth * 3;
        dst.clear();
        return;
    }
    scaleInto(scratch.data(), sourceWidth, sourceHeight, sourceStride, destWidth, destHeight, dst,
              destStride);
}

}  // namespace pelora

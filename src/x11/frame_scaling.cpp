// Bringing pictures to the encode size.
#include "x11/frame_scaling.h"

#include "base/contract_error.h"
#include "pixels/rgb24.h"
#include "x11/image_conversion.h"

namespace pelora {
namespace {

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
                           std::vector<uint8_t>& scratch,
                           std::vector<uint8_t>& dst,
                           int& destStride) {
    if (sourceWidth == destWidth && sourceHeight == destHeight) {
        x11ConvertXImageToRgb24(display, image, sourceWidth, sourceHeight, dst, destStride);
        return;
    }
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

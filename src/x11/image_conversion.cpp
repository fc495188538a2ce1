// From what XGetImage and XShmGetImage give to packed RGB24.
#include "x11/image_conversion.h"

#include <string>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "x11/error_trap.h"
#include "x11/x11_handles.h"

namespace pelora {
namespace {

bool complete(const ColorMasks& masks) {
    return masks.red != 0 && masks.green != 0 && masks.blue != 0;
}

void requireMasks(const ColorMasks& masks) {
    if (!complete(masks)) {
        throwContractError("x11 color mask must be non-zero");
    }
}

// The pixels asked for lie inside the image's own rows, whatever its makers claimed.
void requireInsideImage(const XImage& image, int width, int height) {
    const int64_t rowBytes = int64_t{width} * (image.bits_per_pixel / 8);
    if (image.data == nullptr || rowBytes > image.bytes_per_line || height > image.height) {
        throwContractError("x11ConvertXImageToRgb24 requires an image of at least that size");
    }
}

}  // namespace

ColorMasks x11ResolveRgbMasks(X11Display* display, X11Image* image) {
    if (image == nullptr) {
        throwContractError("x11ResolveRgbMasks requires image");
    }
    const ColorMasks own{image->red_mask, image->green_mask, image->blue_mask};
    if (complete(own)) {
        return own;
    }
    if (display != nullptr) {
        const Visual* const visual = DefaultVisual(display, DefaultScreen(display));
        const ColorMasks usual{visual->red_mask, visual->green_mask, visual->blue_mask};
        if (complete(usual)) {
            return usual;
        }
    }
    switch (image->bits_per_pixel) {
        case 32:
        case 24:
            return {0xFF0000, 0x00FF00, 0x0000FF};
        case 16:
            return {0xF800, 0x07E0, 0x001F};
        default:
            throwContractError(
                "x11ResolveRgbMasks could not resolve color masks for XImage bits_per_pixel=" +
                std::to_string(image->bits_per_pixel));
    }
}

void x11ConvertXImageToRgb24(X11Display* display,
                             X11Image* image,
                             int width,
                             int height,
                             std::vector<uint8_t>& rgb,
                             int& rowStride) {
    if (image == nullptr) {
        throwContractError("x11ConvertXImageToRgb24 requires image");
    }
    if (width < 1) {
        throwContractError("x11ConvertXImageToRgb24 requires width > 0");
    }
    if (height < 1) {
        throwContractError("x11ConvertXImageToRgb24 requires height > 0");
    }
    const int bitsPerPixel = image->bits_per_pixel;
    if (bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) {
        throwContractError("unsupported XImage bits_per_pixel for capture");
    }
    const ColorMasks masks = x11ResolveRgbMasks(display, image);
    requireMasks(masks);
    requireInsideImage(*image, width, height);
    rowStride = width * 3;
    resizeRgb24(rgb, width, height);
    convertMaskedToRgb24(reinterpret_cast<const uint8_t*>(image->data), image->bytes_per_line,
                         width, height, bitsPerPixel / 8, masks, rgb.data());
}

X11Image* x11TryGetImage(X11Display* display, X11Id drawable, int x, int y, int width, int height) {
    if (display == nullptr) {
        throwContractError("x11TryGetImage requires display");
    }
    if (drawable == 0) {
        throwContractError("x11TryGetImage requires drawable");
    }
    if (width < 1) {
        throwContractError("x11TryGetImage requires width > 0");
    }
    if (height < 1) {
        throwContractError("x11TryGetImage requires height > 0");
    }
    XImagePtr image;
    const std::string message = x11Trapped(display, X11ErrorKind::GetImage, [&] {
        image.reset(XGetImage(display, drawable, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap));
    });
    if (!message.empty()) {
        linuxDebugLog("x11TryGetImage failed: " + message);
        return nullptr;
    }
    if (image == nullptr) {
        linuxDebugLog("x11TryGetImage failed: XGetImage returned null");
    }
    return image.release();
}

bool x11RgbBufferIsMostlyBlack(const std::vector<uint8_t>& rgb) {
    return rgb24IsMostlyBlack(rgb);
}

}  // namespace pelora

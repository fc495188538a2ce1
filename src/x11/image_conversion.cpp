// From what XGetImage and XShmGetImage give to packed RGB24.
#include "x11/image_conversion.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "x11/pixel_layout.h"
#include "x11/requests.h"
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

// The pixels of a reply in memory that XDestroyImage() frees; null where they aren't all there.
X11Image* imageOf(X11Display* display, const xcb_get_image_reply_t& reply, int width, int height) {
    XImagePtr image(x11MakeImage(display, reply.depth, width, height, nullptr));
    const auto bytes = static_cast<size_t>(xcb_get_image_data_length(&reply));
    if (image == nullptr || x11PixelLayout(display, reply.depth, width).sizeBytes(height) > bytes) {
        return nullptr;
    }
    image->data = static_cast<char*>(std::malloc(bytes));
    if (image->data == nullptr) {
        return nullptr;
    }
    std::memcpy(image->data, xcb_get_image_data(&reply), bytes);
    const ColorMasks masks = x11VisualMasks(display, reply.visual);
    image->red_mask = masks.red;
    image->green_mask = masks.green;
    image->blue_mask = masks.blue;
    return image.release();
}

}  // namespace

ColorMasks x11ResolveRgbMasks(X11Display* display, const ColorMasks& own, int bitsPerPixel) {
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
    switch (bitsPerPixel) {
        case 32:
        case 24:
            return {0xFF0000, 0x00FF00, 0x0000FF};
        case 16:
            return {0xF800, 0x07E0, 0x001F};
        default:
            throwContractError(
                "x11ResolveRgbMasks could not resolve color masks for XImage bits_per_pixel=" +
                std::to_string(bitsPerPixel));
    }
}

ColorMasks x11ResolveRgbMasks(X11Display* display, X11Image* image) {
    if (image == nullptr) {
        throwContractError("x11ResolveRgbMasks requires image");
    }
    return x11ResolveRgbMasks(display, {image->red_mask, image->green_mask, image->blue_mask},
                              image->bits_per_pixel);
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
    X11Requests requests(display);
    const auto got = requests.answer<xcb_get_image_reply_t>(xcb_get_image(
        requests.connection(), XCB_IMAGE_FORMAT_Z_PIXMAP, static_cast<xcb_drawable_t>(drawable),
        static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(width),
        static_cast<uint16_t>(height), ~0U));
    if (got.errorCode != 0) {
        linuxDebugLog("x11TryGetImage failed: " +
                      x11ErrorMessage(display, X11ErrorKind::GetImage, got.errorCode));
        return nullptr;
    }
    X11Image* const image = got ? imageOf(display, *got.reply, width, height) : nullptr;
    if (image == nullptr) {
        linuxDebugLog("x11TryGetImage failed: XGetImage returned null");
    }
    return image;
}

bool x11RgbBufferIsMostlyBlack(const std::vector<uint8_t>& rgb) {
    return rgb24IsMostlyBlack(rgb);
}

}  // namespace pelora

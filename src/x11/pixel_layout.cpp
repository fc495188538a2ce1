#include "x11/pixel_layout.h"

#include "x11/requests.h"
#include "x11/x11_handles.h"

namespace pelora {
namespace {

const xcb_format_t* formatOf(X11Display* display, int depth) {
    const xcb_setup_t* const setup = xcb_get_setup(x11ConnectionOf(display));
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0;
         xcb_format_next(&formats)) {
        if (formats.data->depth == depth) {
            return formats.data;
        }
    }
    return nullptr;
}

}  // namespace

X11PixelLayout x11PixelLayout(X11Display* display, int depth, int width) {
    const xcb_format_t* const format = formatOf(display, depth);
    if (format == nullptr || format->scanline_pad == 0) {
        return {};
    }
    const int padBits = format->scanline_pad;
    const int rowBits = width * format->bits_per_pixel;
    return {format->bits_per_pixel, (rowBits + padBits - 1) / padBits * padBits / 8};
}

ColorMasks x11VisualMasks(X11Display* display, uint32_t visualId) {
    if (visualId == 0) {
        return {};
    }
    const xcb_setup_t* const setup = xcb_get_setup(x11ConnectionOf(display));
    for (auto screens = xcb_setup_roots_iterator(setup); screens.rem > 0;
         xcb_screen_next(&screens)) {
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem > 0;
             xcb_depth_next(&depths)) {
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
                 xcb_visualtype_next(&visuals)) {
                if (visuals.data->visual_id == visualId) {
                    return {visuals.data->red_mask, visuals.data->green_mask,
                            visuals.data->blue_mask};
                }
            }
        }
    }
    return {};
}

X11Image* x11MakeImage(X11Display* display, int depth, int width, int height, char* data) {
    const xcb_format_t* const format = formatOf(display, depth);
    if (format == nullptr) {
        return nullptr;
    }
    const X11PixelLayout layout = x11PixelLayout(display, depth, width);
    return XCreateImage(display, nullptr, static_cast<unsigned>(depth), ZPixmap, 0, data,
                        static_cast<unsigned>(width), static_cast<unsigned>(height),
                        format->scanline_pad, layout.strideBytes);
}

}  // namespace pelora

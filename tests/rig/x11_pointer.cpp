#include "rig/x11_pointer.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/render.h>
#include <xcb/xcb.h>
#include <cstdlib>
#include <memory>

#include "rig/child_process.h"

namespace rig {
namespace {

struct Freer {
    void operator()(void* memory) const noexcept { std::free(memory); }
};
template <typename T>
using Reply = std::unique_ptr<T, Freer>;

// The format of 32 bits with all four channels; 0: there is none.
xcb_render_pictformat_t argbFormat(xcb_connection_t* connection) {
    const Reply<xcb_render_query_pict_formats_reply_t> formats(xcb_render_query_pict_formats_reply(
        connection, xcb_render_query_pict_formats(connection), nullptr));
    if (formats == nullptr) {
        return 0;
    }
    for (auto format = xcb_render_query_pict_formats_formats_iterator(formats.get());
         format.rem > 0; xcb_render_pictforminfo_next(&format)) {
        const xcb_render_directformat_t& direct = format.data->direct;
        if (format.data->depth == 32 && direct.alpha_mask == 0xff && direct.alpha_shift == 24 &&
            direct.red_shift == 16 && direct.blue_shift == 0) {
            return format.data->id;
        }
    }
    return 0;
}

}  // namespace

bool setPointerShape(_XDisplay* display, const PointerShape& shape, unsigned long window) {
    xcb_connection_t* const connection = XGetXCBConnection(display);
    const xcb_render_pictformat_t format = argbFormat(connection);
    if (format == 0) {
        return false;
    }
    const auto target =
        static_cast<xcb_window_t>(window != 0 ? window : DefaultRootWindow(display));
    const auto width = static_cast<uint16_t>(shape.width);
    const auto height = static_cast<uint16_t>(shape.height);
    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    xcb_create_pixmap(connection, 32, pixmap, target, width, height);
    const xcb_gcontext_t context = xcb_generate_id(connection);
    xcb_create_gc(connection, context, pixmap, 0, nullptr);
    xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, context, width, height, 0, 0, 0,
                  32, static_cast<uint32_t>(shape.argb.size() * sizeof(uint32_t)),
                  reinterpret_cast<const uint8_t*>(shape.argb.data()));
    const xcb_render_picture_t picture = xcb_generate_id(connection);
    xcb_render_create_picture(connection, picture, pixmap, format, 0, nullptr);
    const xcb_cursor_t cursor = xcb_generate_id(connection);
    xcb_render_create_cursor(connection, cursor, picture, static_cast<uint16_t>(shape.hotX),
                             static_cast<uint16_t>(shape.hotY));
    const xcb_void_cookie_t set =
        xcb_change_window_attributes_checked(connection, target, XCB_CW_CURSOR, &cursor);
    xcb_render_free_picture(connection, picture);
    xcb_free_gc(connection, context);
    xcb_free_pixmap(connection, pixmap);
    xcb_free_cursor(connection, cursor);  // the window keeps it
    return Reply<xcb_generic_error_t>(xcb_request_check(connection, set)) == nullptr;
}

bool movePointer(_XDisplay* display, int x, int y) {
    xcb_connection_t* const connection = XGetXCBConnection(display);
    const auto root = static_cast<xcb_window_t>(DefaultRootWindow(display));
    xcb_warp_pointer(connection, XCB_NONE, root, 0, 0, 0, 0, static_cast<int16_t>(x),
                     static_cast<int16_t>(y));
    return waitUntil([&] {
        const Reply<xcb_query_pointer_reply_t> place(
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr));
        return place != nullptr && place->root_x == x && place->root_y == y;
    });
}

}  // namespace rig

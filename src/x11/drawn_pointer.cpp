#include "x11/drawn_pointer.h"

#include <xcb/xfixes.h>
#include <utility>

#include "base/contract_error.h"
#include "x11/display_state.h"
#include "x11/requests.h"

namespace pelora {
namespace {

// The first version with the pointer's picture.
constexpr uint32_t kMajorVersion = 1;

xcb_void_cookie_t selectChanges(X11Display* display, uint32_t mask) {
    return xcb_xfixes_select_cursor_input_checked(
        x11ConnectionOf(display), static_cast<xcb_window_t>(DefaultRootWindow(display)), mask);
}

}  // namespace

X11DrawnPointer::X11DrawnPointer(X11Display* display, X11Id window)
    : display_(display), window_(window) {
    X11Requests requests(display);
    // The server answers nothing else of the extension before it was asked for the version.
    if (!x11HasExtension(display, xcb_xfixes_id) ||
        !requests.answer<xcb_xfixes_query_version_reply_t>(
            xcb_xfixes_query_version(requests.connection(), kMajorVersion, 0))) {
        throwContractError("XFixes extension is required to record the pointer");
    }
    if (requests.errorOf(selectChanges(display, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR)) !=
        0) {
        throwContractError("XFixesSelectCursorInput failed");
    }
}

X11DrawnPointer::~X11DrawnPointer() {
    x11Forget(display_, selectChanges(display_, 0));
    x11Flush(display_);
}

void X11DrawnPointer::ask(X11Requests& requests) {
    if (asked_ != 0) {
        xcb_discard_reply(requests.connection(), asked_);
    }
    asked_ = xcb_query_pointer(requests.connection(), static_cast<xcb_window_t>(window_)).sequence;
}

void X11DrawnPointer::take(X11Requests& requests) {
    if (asked_ == 0) {
        return;
    }
    const auto place = requests.answer<xcb_query_pointer_reply_t>(
        xcb_query_pointer_cookie_t{std::exchange(asked_, 0)});
    visible_ = place && place->same_screen != 0;
    if (!visible_) {
        return;
    }
    x_ = place->win_x;
    y_ = place->win_y;
    // What the server told of the shape before it answered is here by now.
    requests.takeEvents();
    if (shapeMayHaveChanged()) {
        fetchShape(requests);
    }
}

bool X11DrawnPointer::shapeMayHaveChanged() {
    const X11DisplayState* const state = x11StateOf(display_);
    if (state == nullptr) {
        return true;  // nobody counts the events of such a display
    }
    return std::exchange(changes_, state->pointerChanges) != state->pointerChanges || !fetched_;
}

// An error is the answer where there is no shape at all.
void X11DrawnPointer::fetchShape(X11Requests& requests) {
    const auto answer = requests.answer<xcb_xfixes_get_cursor_image_reply_t>(
        xcb_xfixes_get_cursor_image(requests.connection()));
    fetched_ = true;
    shape_ = {};
    if (!answer) {
        return;
    }
    const auto* const pixels = xcb_xfixes_get_cursor_image_cursor_image(answer.reply.get());
    const int count = xcb_xfixes_get_cursor_image_cursor_image_length(answer.reply.get());
    if (count != int{answer->width} * int{answer->height}) {
        return;
    }
    shape_.width = answer->width;
    shape_.height = answer->height;
    shape_.hotX = answer->xhot;
    shape_.hotY = answer->yhot;
    shape_.argb.assign(pixels, pixels + count);
}

void X11DrawnPointer::draw(const CaptureRegion& region,
                           int width,
                           int height,
                           std::vector<uint8_t>& rgb) const {
    if (visible_) {
        drawPointer(shape_, x_ - region.x, y_ - region.y,
                    {rgb.data(), ptrdiff_t{3} * width, width, height, region.width, region.height});
    }
}

}  // namespace pelora

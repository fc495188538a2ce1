// Xlib and XCB with the owners of what they hand out. Only for .cpp files: it brings Xlib's macros.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>
#include <cstdlib>
#include <memory>

#include "x11/x11_types.h"

namespace pelora {

struct XImageDeleter {
    void operator()(XImage* image) const noexcept { XDestroyImage(image); }
};
// An image together with its pixels.
using XImagePtr = std::unique_ptr<XImage, XImageDeleter>;

struct XcbDeleter {
    void operator()(void* memory) const noexcept { std::free(memory); }
};
// Replies, errors and events, which XCB takes from malloc().
template <typename T>
using XcbPtr = std::unique_ptr<T, XcbDeleter>;

}  // namespace pelora

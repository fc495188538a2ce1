#include "rig/x11_client.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/composite.h>
#include <stdexcept>

#include "rig/child_process.h"

namespace rig {
namespace {

unsigned long pixelOf(const Color& color) {
    return (static_cast<unsigned long>(color.red) << 16) |
           (static_cast<unsigned long>(color.green) << 8) | color.blue;
}

// A background that the server tiles with; made before the window, so that it never shows another.
Pixmap quartersPixmap(Display* display, const WindowSpec& spec) {
    const int screen = DefaultScreen(display);
    const auto width = static_cast<unsigned int>(spec.width);
    const auto height = static_cast<unsigned int>(spec.height);
    const Pixmap pixmap = XCreatePixmap(display, RootWindow(display, screen), width, height,
                                        DefaultDepth(display, screen));
    const GC context = XCreateGC(display, pixmap, 0, nullptr);
    for (size_t index = 0; index < 4; ++index) {
        const unsigned int halfWidth = width / 2;
        const unsigned int halfHeight = height / 2;
        const bool right = index % 2 == 1;
        const bool bottom = index / 2 == 1;
        XSetForeground(display, context, pixelOf(spec.quarters[index % spec.quarters.size()]));
        XFillRectangle(display, pixmap, context, right ? static_cast<int>(halfWidth) : 0,
                       bottom ? static_cast<int>(halfHeight) : 0,
                       right ? width - halfWidth : halfWidth,
                       bottom ? height - halfHeight : halfHeight);
    }
    XFreeGC(display, context);
    return pixmap;
}

}  // namespace

X11Client::X11Client(const std::string& displayName) : display_(XOpenDisplay(displayName.c_str())) {
    if (display_ == nullptr) {
        throw std::runtime_error("no X server at " + displayName);
    }
}

X11Client::~X11Client() {
    disconnect();
}

void X11Client::disconnect() {
    if (display_ != nullptr) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

unsigned long X11Client::open(const WindowSpec& spec) {
    XSetWindowAttributes attributes{};
    const Pixmap pixmap = quartersPixmap(display_, spec);
    attributes.background_pixmap = pixmap;
    attributes.border_pixel = pixelOf(spec.border);
    attributes.override_redirect = spec.overrideRedirect ? True : False;
    const Window window = XCreateWindow(
        display_, spec.parent != 0 ? spec.parent : DefaultRootWindow(display_), spec.x, spec.y,
        static_cast<unsigned int>(spec.width), static_cast<unsigned int>(spec.height),
        static_cast<unsigned int>(spec.borderWidth), CopyFromParent, InputOutput, CopyFromParent,
        CWBackPixmap | CWBorderPixel | CWOverrideRedirect, &attributes);
    XFreePixmap(display_, pixmap);
    XSizeHints hints{};
    hints.flags = USPosition | USSize | PPosition | PSize;
    hints.x = spec.x;
    hints.y = spec.y;
    hints.width = spec.width;
    hints.height = spec.height;
    XSetWMNormalHints(display_, window, &hints);
    if (!spec.name.empty()) {
        XStoreName(display_, window, spec.name.c_str());
    }
    // A window manager that is just starting may drop a request: then it is asked again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        XMapWindow(display_, window);
        sync();
        if (waitUntil([&] { return isViewable(window); }, std::chrono::milliseconds(500))) {
            return window;
        }
    }
    throw std::runtime_error("the window was never mapped");
}

void X11Client::moveResize(unsigned long window, int x, int y, int width, int height) {
    XMoveResizeWindow(display_, window, x, y, static_cast<unsigned int>(width),
                      static_cast<unsigned int>(height));
    sync();
}

void X11Client::raise(unsigned long window) {
    XRaiseWindow(display_, window);
    sync();
}

void X11Client::unmap(unsigned long window) {
    XUnmapWindow(display_, window);
    sync();
}

void X11Client::destroy(unsigned long window) {
    XDestroyWindow(display_, window);
    sync();
}

void X11Client::requestClose(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[1] = 2;  // as a pager asks for its user
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureNotifyMask | SubstructureRedirectMask, &event);
    sync();
}

void X11Client::setRootProperty(const std::string& name,
                                const std::string& type,
                                int format,
                                const std::vector<unsigned long>& items) {
    std::vector<unsigned char> bytes(items.begin(), items.end());
    const auto* data =
        format == 32 ? reinterpret_cast<const unsigned char*>(items.data()) : bytes.data();
    XChangeProperty(display_, DefaultRootWindow(display_),
                    XInternAtom(display_, name.c_str(), False),
                    XInternAtom(display_, type.c_str(), False), format, PropModeReplace, data,
                    static_cast<int>(items.size()));
    sync();
}

void X11Client::deleteRootProperty(const std::string& name) {
    XDeleteProperty(display_, DefaultRootWindow(display_),
                    XInternAtom(display_, name.c_str(), False));
    sync();
}

void X11Client::takeWindowsOffTheRoot() {
    xcb_composite_redirect_subwindows(XGetXCBConnection(display_),
                                      static_cast<xcb_window_t>(DefaultRootWindow(display_)),
                                      XCB_COMPOSITE_REDIRECT_MANUAL);
    sync();
}

bool X11Client::isViewable(unsigned long window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

std::pair<int, int> X11Client::rootPosition(unsigned long window) {
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y};
}

std::vector<unsigned long> X11Client::windowList(const std::string& property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, DefaultRootWindow(display_),
                       XInternAtom(display_, property.c_str(), False), 0, 4096, False, XA_WINDOW,
                       &type, &format, &count, &after, &data);
    std::vector<unsigned long> windows;
    if (data != nullptr && format == 32) {
        const auto* items = reinterpret_cast<unsigned long*>(data);
        windows.assign(items, items + count);
    }
    XFree(data);
    return windows;
}

unsigned long X11Client::rootWindow() const {
    return DefaultRootWindow(display_);
}

std::vector<unsigned long> X11Client::rootChildren() {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count);
    std::vector<unsigned long> result(children, children + count);
    XFree(children);
    return result;
}

void X11Client::sync() {
    XSync(display_, False);
}

}  // namespace rig

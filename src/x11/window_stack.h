// Which windows make up a desktop, bottom first, and where they lie.
//
// Stateless; each function runs on the caller's thread, on a display of the caller's. Windows that
// vanish meanwhile are passed over. All throw "X server connection lost".
#pragma once

#include <vector>

#include "x11/x11_types.h"

namespace pelora {

// A window that may have a picture; all in pixels.
struct X11StackedWindow {
    X11Id id = 0;
    bool viewable = false;   // with all its ancestors, and at least one pixel large
    bool inputOnly = false;  // has no picture
    int rootX = 0;           // where its inside begins
    int rootY = 0;
    int width = 0;  // of its inside
    int height = 0;
    int border = 0;
    int depth = 0;
};

// A property of type WINDOW, at most 4096 entries, in its order; empty for other types and formats.
// Throws "XGetWindowProperty(<name>) failed".
std::vector<X11Id> x11ReadPropertyWindowList(X11Display* display,
                                             X11Id window,
                                             const char* propertyName);

// Appends the window, if it is viewable, and then all that lies below it in the tree, siblings
// bottom to top, each once.
void x11CollectDescendantWindowsRecursive(X11Display* display,
                                          X11Id window,
                                          std::vector<X11Id>& windows);

// The windows to paint, each once: first what the window manager lists in stacking order, then the
// rest of its clients, then everything else that is viewable. Throws what
// x11ReadPropertyWindowList() throws.
std::vector<X11StackedWindow> x11DiscoverStackedWindows(X11Display* display, X11Id root);

}  // namespace pelora

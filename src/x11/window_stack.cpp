#include "x11/window_stack.h"

#include <X11/Xatom.h>
#include <string>
#include <unordered_set>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "x11/error_trap.h"
#include "x11/x11_handles.h"

namespace pelora {
namespace {

// In the protocol's units of four bytes: one window each.
constexpr long kMaxListedWindowCount = 4096;

// An ordered list without duplicates.
class WindowSet {
  public:
    explicit WindowSet(std::vector<X11Id>& windows)
        : windows_(windows), known_(windows.begin(), windows.end()) {}

    void add(X11Id window) {
        if (known_.insert(window).second) {
            windows_.push_back(window);
        }
    }
    void add(const std::vector<X11Id>& windows) {
        for (const X11Id window : windows) {
            add(window);
        }
    }

  private:
    std::vector<X11Id>& windows_;
    std::unordered_set<X11Id> known_;
};

struct WindowAndChildren {
    bool viewable = false;  // and at least one pixel large
    std::vector<X11Id> children;
};

// One trap for each window: other threads that trap wait for a few round trips at most.
WindowAndChildren queryWindow(X11Display* display, X11Id window) {
    WindowAndChildren result;
    Window* children = nullptr;
    unsigned int childCount = 0;
    bool treeKnown = false;
    x11TrappedQuery(display, X11ErrorKind::StackedCapture, [&] {
        Window root = 0;
        Window parent = 0;
        treeKnown = XQueryTree(display, window, &root, &parent, &children, &childCount) != 0;
        XWindowAttributes attributes{};
        result.viewable = treeKnown && XGetWindowAttributes(display, window, &attributes) != 0 &&
                          attributes.map_state == IsViewable && attributes.width >= 1 &&
                          attributes.height >= 1;
    });
    const XMemoryPtr<Window> owner(children);
    if (treeKnown && children != nullptr) {
        result.children.assign(children, children + childCount);
    }
    return result;
}

// In the order of a recursion, but without one: how deep windows are nested is another client's
// choice, and must not decide about our stack.
void collectDescendants(X11Display* display, X11Id window, WindowSet& found) {
    std::vector<X11Id> pending{window};
    while (!pending.empty()) {
        const X11Id current = pending.back();
        pending.pop_back();
        const WindowAndChildren queried = queryWindow(display, current);
        if (queried.viewable) {
            found.add(current);
        }
        pending.insert(pending.end(), queried.children.rbegin(), queried.children.rend());
    }
}

}  // namespace

std::vector<X11Id> x11ReadPropertyWindowList(X11Display* display,
                                             X11Id window,
                                             const char* propertyName) {
    Atom type = 0;
    int format = 0;
    unsigned long itemCount = 0;
    unsigned long bytesAfter = 0;
    unsigned char* data = nullptr;
    int status = BadRequest;
    x11TrappedQuery(display, X11ErrorKind::StackedCapture, [&] {
        const Atom atom = XInternAtom(display, propertyName, False);
        status = XGetWindowProperty(display, window, atom, 0, kMaxListedWindowCount, False,
                                    XA_WINDOW, &type, &format, &itemCount, &bytesAfter, &data);
    });
    const XMemoryPtr<unsigned char> owner(data);
    if (status != Success) {
        throwContractError(std::string("XGetWindowProperty(") + propertyName + ") failed");
    }
    // Xlib stores items of format 32 as longs, and those of other formats more tightly: only the
    // former can be read as windows. Any client may write this property, in any format.
    if (data == nullptr || type != XA_WINDOW || format != 32) {
        return {};
    }
    const auto* windows = reinterpret_cast<const unsigned long*>(data);
    return {windows, windows + itemCount};
}

void x11CollectDescendantWindowsRecursive(X11Display* display,
                                          X11Id window,
                                          std::vector<X11Id>& windows) {
    WindowSet found(windows);
    collectDescendants(display, window, found);
}

std::vector<X11Id> x11DiscoverStackedWindows(X11Display* display, X11Id root) {
    const auto stacking = x11ReadPropertyWindowList(display, root, "_NET_CLIENT_LIST_STACKING");
    const auto clients = x11ReadPropertyWindowList(display, root, "_NET_CLIENT_LIST");
    std::vector<X11Id> tree;
    WindowSet treeSet(tree);
    for (const X11Id child : queryWindow(display, root).children) {
        collectDescendants(display, child, treeSet);
    }
    std::vector<X11Id> candidates;
    WindowSet candidateSet(candidates);
    candidateSet.add(stacking);
    candidateSet.add(clients);
    candidateSet.add(tree);
    if (linuxDebugLogEnabled()) {
        linuxDebugLog(
            "X11StackedDesktopCapture: discovered windows stacking=" +
            std::to_string(stacking.size()) + " client=" + std::to_string(clients.size()) +
            " tree=" + std::to_string(tree.size()) + " total=" + std::to_string(candidates.size()));
    }
    return candidates;
}

}  // namespace pelora

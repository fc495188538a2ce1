// The tree of windows, asked for a level at a time.
#include "x11/window_stack.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "x11/requests.h"

namespace pelora {
namespace {

// In the protocol's units of four bytes: one window each.
constexpr uint32_t kMaxListedWindowCount = 4096;
// Three requests for each.
constexpr size_t kWindowsInAFlight = kX11FlightRequests / 4;

xcb_window_t xcbWindow(X11Id window) {
    return static_cast<xcb_window_t>(window);
}

struct Property {
    const char* name;
    xcb_get_property_cookie_t cookie;
};

Property askForList(X11Requests& requests, X11Id window, const char* name) {
    const xcb_atom_t atom = requests.atoms({name}).front();
    return {name, xcb_get_property(requests.connection(), 0, xcbWindow(window), atom,
                                   XCB_ATOM_WINDOW, 0, kMaxListedWindowCount)};
}

std::vector<X11Id> takeList(X11Requests& requests, const Property& property) {
    const auto answer = requests.answer<xcb_get_property_reply_t>(property.cookie);
    if (!answer) {
        throwContractError(std::string("XGetWindowProperty(") + property.name + ") failed");
    }
    // Any client may write this property, in any format.
    if (answer->type != XCB_ATOM_WINDOW || answer->format != 32) {
        return {};
    }
    const auto* const windows =
        static_cast<const xcb_window_t*>(xcb_get_property_value(answer.reply.get()));
    return {windows, windows + answer->value_len};
}

// What is asked for about one window, and what it comes to.
struct Query {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
};

Query ask(X11Requests& requests, X11Id window) {
    return {xcb_get_window_attributes(requests.connection(), xcbWindow(window)),
            xcb_get_geometry(requests.connection(), xcbWindow(window))};
}

// The position is the one in the parent, of the border's outer edge.
X11StackedWindow take(X11Requests& requests, X11Id id, const Query& query) {
    X11StackedWindow window;
    window.id = id;
    const auto attributes = requests.answer<xcb_get_window_attributes_reply_t>(query.attributes);
    const auto geometry = requests.answer<xcb_get_geometry_reply_t>(query.geometry);
    if (attributes && geometry) {
        window.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE && geometry->width > 0 &&
                          geometry->height > 0;
        window.inputOnly = attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
        window.rootX = geometry->x;
        window.rootY = geometry->y;
        window.width = geometry->width;
        window.height = geometry->height;
        window.border = geometry->border_width;
        window.depth = geometry->depth;
    }
    return window;
}

class WindowTree {
  public:
    // All below the root, and the root itself, of which nothing is asked but its children.
    static WindowTree ofRoot(X11Requests& requests, X11Id root) {
        WindowTree tree;
        tree.add(root, nullptr);
        tree.nodes_.front().window.viewable = true;
        tree.askForChildren(requests, 0);
        tree.expand(requests, 1);
        return tree;
    }
    // A window and all below it.
    static WindowTree ofWindow(X11Requests& requests, X11Id window) {
        WindowTree tree;
        tree.add(window, nullptr);
        tree.expand(requests, 0);
        return tree;
    }

    // In the order of a recursion, but without one: how deep windows are nested is another client's
    // choice, and must not decide about our stack.
    std::vector<X11StackedWindow> viewable(bool withFirst) const {
        std::vector<X11StackedWindow> found;
        std::vector<size_t> pending{0};
        while (!pending.empty()) {
            const size_t index = pending.back();
            pending.pop_back();
            const Node& node = nodes_[index];
            if (node.window.viewable && (index != 0 || withFirst)) {
                found.push_back(node.window);
            }
            pending.insert(pending.end(), node.children.rbegin(), node.children.rend());
        }
        return found;
    }

  private:
    struct Node {
        X11StackedWindow window;
        size_t parent = 0;
        std::vector<size_t> children;
    };

    void add(X11Id id, const size_t* parent) {
        // A window that moves below another one meanwhile is met twice.
        if (!known_.insert(id).second) {
            return;
        }
        Node node;
        node.window.id = id;
        if (parent != nullptr) {
            node.parent = *parent;
            nodes_[*parent].children.push_back(nodes_.size());
        }
        nodes_.push_back(std::move(node));
    }

    void takeChildren(X11Requests& requests, size_t index, xcb_query_tree_cookie_t cookie) {
        const auto answer = requests.answer<xcb_query_tree_reply_t>(cookie);
        // Below a window that isn't shown none is.
        if (!answer || !nodes_[index].window.viewable) {
            return;
        }
        const xcb_window_t* const children = xcb_query_tree_children(answer.reply.get());
        const int count = xcb_query_tree_children_length(answer.reply.get());
        for (int i = 0; i < count; ++i) {
            add(children[i], &index);
        }
    }

    void askForChildren(X11Requests& requests, size_t index) {
        takeChildren(requests, index,
                     xcb_query_tree(requests.connection(), xcbWindow(nodes_[index].window.id)));
    }

    // Asks about all nodes from `first` on, and those that are found meanwhile: a level a time.
    void expand(X11Requests& requests, size_t first) {
        while (first < nodes_.size()) {
            const size_t end = std::min(nodes_.size(), first + kWindowsInAFlight);
            std::vector<std::pair<Query, xcb_query_tree_cookie_t>> asked;
            asked.reserve(end - first);
            for (size_t index = first; index < end; ++index) {
                const X11Id id = nodes_[index].window.id;
                asked.emplace_back(ask(requests, id),
                                   xcb_query_tree(requests.connection(), xcbWindow(id)));
            }
            for (size_t index = first; index < end; ++index) {
                const auto& [query, children] = asked[index - first];
                nodes_[index].window = take(requests, nodes_[index].window.id, query);
                place(index);
                takeChildren(requests, index, children);
            }
            first = end;
        }
    }

    // From the parent's inside to the root, as the server adds it up.
    void place(size_t index) {
        X11StackedWindow& window = nodes_[index].window;
        // A first window is its own parent; where it lies is asked of none.
        const X11StackedWindow parent =
            index == 0 ? X11StackedWindow{} : nodes_[nodes_[index].parent].window;
        window.rootX = static_cast<int16_t>(parent.rootX + window.rootX + window.border);
        window.rootY = static_cast<int16_t>(parent.rootY + window.rootY + window.border);
    }

    std::vector<Node> nodes_;
    std::unordered_set<X11Id> known_;
};

// Of windows that the tree didn't show: unmapped ones mostly, and such that came since.
std::vector<X11StackedWindow> lookUp(X11Requests& requests,
                                     X11Id root,
                                     const std::vector<X11Id>& windows) {
    std::vector<X11StackedWindow> found;
    for (size_t first = 0; first < windows.size(); first += kWindowsInAFlight) {
        const size_t end = std::min(windows.size(), first + kWindowsInAFlight);
        std::vector<std::pair<Query, xcb_translate_coordinates_cookie_t>> asked;
        for (size_t index = first; index < end; ++index) {
            asked.emplace_back(
                ask(requests, windows[index]),
                xcb_translate_coordinates(requests.connection(), xcbWindow(windows[index]),
                                          xcbWindow(root), 0, 0));
        }
        for (size_t index = first; index < end; ++index) {
            const auto& [query, position] = asked[index - first];
            X11StackedWindow window = take(requests, windows[index], query);
            const auto translated = requests.answer<xcb_translate_coordinates_reply_t>(position);
            if (translated && translated->same_screen != 0) {
                window.rootX = translated->dst_x;
                window.rootY = translated->dst_y;
            } else {
                window.viewable = false;
            }
            found.push_back(window);
        }
    }
    return found;
}

}  // namespace

std::vector<X11Id> x11ReadPropertyWindowList(X11Display* display,
                                             X11Id window,
                                             const char* propertyName) {
    X11Requests requests(display);
    return takeList(requests, askForList(requests, window, propertyName));
}

void x11CollectDescendantWindowsRecursive(X11Display* display,
                                          X11Id window,
                                          std::vector<X11Id>& windows) {
    X11Requests requests(display);
    std::unordered_set<X11Id> known(windows.begin(), windows.end());
    for (const X11StackedWindow& found : WindowTree::ofWindow(requests, window).viewable(true)) {
        if (known.insert(found.id).second) {
            windows.push_back(found.id);
        }
    }
}

std::vector<X11StackedWindow> x11DiscoverStackedWindows(X11Display* display, X11Id root) {
    X11Requests requests(display);
    const Property stackingProperty = askForList(requests, root, "_NET_CLIENT_LIST_STACKING");
    const Property clientProperty = askForList(requests, root, "_NET_CLIENT_LIST");
    const std::vector<X11Id> stacking = takeList(requests, stackingProperty);
    const std::vector<X11Id> clients = takeList(requests, clientProperty);
    const std::vector<X11StackedWindow> tree = WindowTree::ofRoot(requests, root).viewable(false);

    std::unordered_map<X11Id, X11StackedWindow> places;
    for (const X11StackedWindow& window : tree) {
        places.emplace(window.id, window);
    }
    std::vector<X11Id> listed;
    std::unordered_set<X11Id> known;
    for (const std::vector<X11Id>* list : {&stacking, &clients}) {
        std::copy_if(list->begin(), list->end(), std::back_inserter(listed),
                     [&](X11Id id) { return known.insert(id).second; });
    }
    std::vector<X11Id> unplaced;
    std::copy_if(listed.begin(), listed.end(), std::back_inserter(unplaced),
                 [&](X11Id id) { return places.count(id) == 0; });
    for (const X11StackedWindow& window : lookUp(requests, root, unplaced)) {
        places.emplace(window.id, window);
    }

    std::vector<X11StackedWindow> candidates;
    candidates.reserve(listed.size() + tree.size());
    for (const X11Id id : listed) {
        candidates.push_back(places.at(id));
    }
    std::copy_if(tree.begin(), tree.end(), std::back_inserter(candidates),
                 [&](const X11StackedWindow& window) { return known.insert(window.id).second; });
    if (linuxDebugLogEnabled()) {
        linuxDebugLog(
            "X11StackedDesktopCapture: discovered windows stacking=" +
            std::to_string(stacking.size()) + " client=" + std::to_string(clients.size()) +
            " tree=" + std::to_string(tree.size()) + " total=" + std::to_string(candidates.size()));
    }
    return candidates;
}

}  // namespace pelora

#include "rig/plain_desktop.h"

#include <xcb/composite.h>
#include <xcb/xcb.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace rig {
namespace {

struct Free {
    void operator()(void* memory) const { std::free(memory); }
};
template <typename T>
std::unique_ptr<T, Free> owned(T* reply) {
    return std::unique_ptr<T, Free>(reply);
}

struct Place {
    int x;
    int y;
    int width;
    int height;
    int border;
};

class PlainDesktop {
  public:
    explicit PlainDesktop(const std::string& name)
        : server_(xcb_connect(name.c_str(), nullptr)),
          screen_(xcb_setup_roots_iterator(xcb_get_setup(server_)).data) {
        if (xcb_connection_has_error(server_) != 0) {
            throw std::runtime_error("no X server at " + name);
        }
        owned(xcb_composite_query_version_reply(server_, xcb_composite_query_version(server_, 0, 4),
                                                nullptr));
    }
    ~PlainDesktop() { xcb_disconnect(server_); }
    PlainDesktop(const PlainDesktop&) = delete;
    PlainDesktop& operator=(const PlainDesktop&) = delete;

    RgbPicture picture() {
        RgbPicture canvas;
        canvas.width = screen_->width_in_pixels;
        canvas.height = screen_->height_in_pixels;
        canvas.stride = canvas.width * 3;
        canvas.rgb.assign(static_cast<size_t>(canvas.stride) * static_cast<size_t>(canvas.height),
                          0);
        for (const xcb_window_t window : candidates()) {
            Place place{};
            if (window != screen_->root && placeOf(window, place)) {
                paint(window, place, canvas);
            }
        }
        return canvas;
    }

  private:
    std::vector<xcb_window_t> candidates() {
        std::vector<xcb_window_t> found = listed("_NET_CLIENT_LIST_STACKING");
        const auto add = [&](const std::vector<xcb_window_t>& windows) {
            for (const xcb_window_t window : windows) {
                if (std::find(found.begin(), found.end(), window) == found.end()) {
                    found.push_back(window);
                }
            }
        };
        add(listed("_NET_CLIENT_LIST"));
        std::vector<xcb_window_t> tree;
        for (const xcb_window_t child : children(screen_->root)) {
            collect(child, tree);
        }
        add(tree);
        return found;
    }

    std::vector<xcb_window_t> listed(const char* name) {
        const auto atom = owned(xcb_intern_atom_reply(
            server_, xcb_intern_atom(server_, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr));
        const auto list = owned(xcb_get_property_reply(
            server_,
            xcb_get_property(server_, 0, screen_->root, atom->atom, XCB_ATOM_WINDOW, 0, 4096),
            nullptr));
        const auto* const windows =
            static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
        return {windows, windows + list->value_len};
    }

    std::vector<xcb_window_t> children(xcb_window_t window) {
        const auto tree =
            owned(xcb_query_tree_reply(server_, xcb_query_tree(server_, window), nullptr));
        if (tree == nullptr) {
            return {};
        }
        const xcb_window_t* const first = xcb_query_tree_children(tree.get());
        return {first, first + xcb_query_tree_children_length(tree.get())};
    }

    void collect(xcb_window_t window, std::vector<xcb_window_t>& found) {
        if (isViewable(window)) {
            found.push_back(window);
        }
        for (const xcb_window_t child : children(window)) {
            collect(child, found);
        }
    }

    bool isViewable(xcb_window_t window) {
        const auto attributes = owned(xcb_get_window_attributes_reply(
            server_, xcb_get_window_attributes(server_, window), nullptr));
        return attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    bool placeOf(xcb_window_t window, Place& place) {
        const auto geometry =
            owned(xcb_get_geometry_reply(server_, xcb_get_geometry(server_, window), nullptr));
        const auto position = owned(xcb_translate_coordinates_reply(
            server_, xcb_translate_coordinates(server_, window, screen_->root, 0, 0), nullptr));
        if (!isViewable(window) || geometry == nullptr || position == nullptr) {
            return false;
        }
        place = {position->dst_x, position->dst_y, geometry->width, geometry->height,
                 geometry->border_width};
        return true;
    }

    // The pixels as RGB; false where there are none, or where they count as black.
    bool read(xcb_drawable_t drawable, int origin, const Place& place, std::vector<uint8_t>& rgb) {
        const auto image = owned(xcb_get_image_reply(
            server_,
            xcb_get_image(server_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable,
                          static_cast<int16_t>(origin), static_cast<int16_t>(origin),
                          static_cast<uint16_t>(place.width), static_cast<uint16_t>(place.height),
                          ~0U),
            nullptr));
        if (image == nullptr) {
            return false;
        }
        const uint8_t* const pixels = xcb_get_image_data(image.get());
        const size_t count = static_cast<size_t>(place.width) * static_cast<size_t>(place.height);
        rgb.resize(3 * count);
        for (size_t i = 0; i < count; ++i) {
            rgb[3 * i] = pixels[4 * i + 2];
            rgb[3 * i + 1] = pixels[4 * i + 1];
            rgb[3 * i + 2] = pixels[4 * i];
        }
        const size_t step = rgb.size() >= 2048 ? rgb.size() / 2048 : 1;
        for (size_t i = 0; i < rgb.size(); i += step) {
            if (rgb[i] != 0) {
                return true;
            }
        }
        return false;
    }

    bool readNamed(xcb_window_t window, const Place& place, std::vector<uint8_t>& rgb) {
        const xcb_pixmap_t pixmap = xcb_generate_id(server_);
        if (owned(xcb_request_check(
                server_, xcb_composite_name_window_pixmap_checked(server_, window, pixmap)))) {
            return false;
        }
        const bool got = read(pixmap, place.border, place, rgb);
        xcb_free_pixmap(server_, pixmap);
        return got;
    }

    bool readRedirected(xcb_window_t window, const Place& place, std::vector<uint8_t>& rgb) {
        if (owned(xcb_request_check(server_,
                                    xcb_composite_redirect_window_checked(
                                        server_, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC)))) {
            return false;
        }
        const bool got = readNamed(window, place, rgb);
        owned(xcb_request_check(server_, xcb_composite_unredirect_window_checked(
                                             server_, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
        return got;
    }

    void paint(xcb_window_t window, const Place& place, RgbPicture& canvas) {
        std::vector<uint8_t> rgb;
        if (!readNamed(window, place, rgb) && !readRedirected(window, place, rgb) &&
            !read(window, 0, place, rgb)) {
            return;
        }
        for (int row = 0; row < place.height; ++row) {
            for (int column = 0; column < place.width; ++column) {
                const int x = place.x + column;
                const int y = place.y + row;
                if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) {
                    continue;
                }
                const auto from = static_cast<size_t>((row * place.width + column) * 3);
                const auto to = static_cast<size_t>(y * canvas.stride + 3 * x);
                std::copy_n(&rgb[from], 3, &canvas.rgb[to]);
            }
        }
    }

    xcb_connection_t* server_;
    xcb_screen_t* screen_;
};

}  // namespace

RgbPicture plainDesktop(const std::string& displayName) {
    return PlainDesktop(displayName).picture();
}

}  // namespace rig

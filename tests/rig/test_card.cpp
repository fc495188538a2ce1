#include "rig/test_card.h"

#include <X11/Xlib.h>
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <sstream>

namespace rig {
namespace {

// The patches of a colour chart: skin, sky, foliage, primaries, greys.
constexpr std::array<uint32_t, 24> kPatches = {
    0x735244, 0xC29682, 0x627A9D, 0x576C43, 0x8580B1, 0x67BDAA, 0xD67E2C, 0x505BA6,
    0xC15A63, 0x5E3C6C, 0x9DBC40, 0xE0A32E, 0x383D96, 0x469449, 0xAF363C, 0xE7C71F,
    0xBB5695, 0x0885A1, 0xF3F3F2, 0xC8C8C8, 0xA0A0A0, 0x7A7A79, 0x555555, 0x343434,
};

// A codec of blocks of 16 pixels is exact inside of a patch and blurs its edge a little.
constexpr int kInsideMargin = 18;
constexpr int kEdgeMargin = 4;
constexpr int kEdgeFactor = 3;

// Where patch `index` of `count` begins on a side of `length` pixels.
int edge(int index, int count, int length) {
    return index * length / count;
}

// The high bits of a component, where the visual's mask has them.
unsigned long component(uint32_t value, unsigned long mask) {
    const int width = std::popcount(mask);
    const unsigned long bits = width >= 8 ? value << (width - 8) : value >> (8 - width);
    return bits << std::countr_zero(mask);
}

unsigned long pixelOf(Display* display, uint32_t rgb) {
    const Visual* const visual = DefaultVisual(display, DefaultScreen(display));
    return component(rgb >> 16 & 0xFF, visual->red_mask) |
           component(rgb >> 8 & 0xFF, visual->green_mask) |
           component(rgb & 0xFF, visual->blue_mask);
}

uint32_t packed(const std::array<uint8_t, 3>& color) {
    return static_cast<uint32_t>(color[0]) << 16 | static_cast<uint32_t>(color[1]) << 8 | color[2];
}

std::string pointDifference(const CardPicture& picture,
                            int x,
                            int y,
                            const std::array<uint8_t, 3>& expected,
                            int tolerance) {
    const uint8_t* seen = picture.rgb + static_cast<ptrdiff_t>(y) * picture.strideBytes + 3 * x;
    for (size_t channel = 0; channel < 3; ++channel) {
        if (std::abs(seen[channel] - expected[channel]) > tolerance) {
            std::ostringstream text;
            text << "at " << x << "," << y << ": " << int{seen[0]} << " " << int{seen[1]} << " "
                 << int{seen[2]} << " instead of " << int{expected[0]} << " " << int{expected[1]}
                 << " " << int{expected[2]};
            return text.str();
        }
    }
    return "";
}

}  // namespace

std::array<uint8_t, 3> cardColor(int column, int row, int variant) {
    const uint32_t patch = kPatches[static_cast<size_t>(row * kCardColumns + column)];
    std::array<uint8_t, 3> color = {static_cast<uint8_t>(patch >> 16),
                                    static_cast<uint8_t>(patch >> 8), static_cast<uint8_t>(patch)};
    if (variant != 0) {
        for (uint8_t& channel : color) {
            channel = static_cast<uint8_t>(channel ^ 0x80);
        }
        std::rotate(color.begin(), color.begin() + variant % 3, color.end());
    }
    return color;
}

void paintTestCard(Display* display, const CardArea& area, int variant, uint32_t outside) {
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    Window geometryRoot = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    XGetGeometry(display, root, &geometryRoot, &x, &y, &width, &height, &border, &depth);
    const Pixmap card = XCreatePixmap(display, root, width, height, depth);
    GC context = XCreateGC(display, card, 0, nullptr);
    XSetForeground(display, context, pixelOf(display, outside));
    XFillRectangle(display, card, context, 0, 0, width, height);
    for (int row = 0; row < kCardRows; ++row) {
        for (int column = 0; column < kCardColumns; ++column) {
            const int left = edge(column, kCardColumns, area.width);
            const int top = edge(row, kCardRows, area.height);
            XSetForeground(display, context,
                           pixelOf(display, packed(cardColor(column, row, variant))));
            XFillRectangle(display, card, context, area.x + left, area.y + top,
                           static_cast<unsigned>(edge(column + 1, kCardColumns, area.width) - left),
                           static_cast<unsigned>(edge(row + 1, kCardRows, area.height) - top));
        }
    }
    XSetWindowBackgroundPixmap(display, root, card);
    XClearWindow(display, root);
    XFreeGC(display, context);
    XFreePixmap(display, card);
    XSync(display, False);
}

namespace {

// One patch: its middle and its corners, first well inside, then close to the edges.
std::string patchDifference(const CardPicture& picture,
                            int column,
                            int row,
                            const std::array<uint8_t, 3>& expected,
                            int tolerance) {
    const int left = edge(column, kCardColumns, picture.width);
    const int right = edge(column + 1, kCardColumns, picture.width) - 1;
    const int top = edge(row, kCardRows, picture.height);
    const int bottom = edge(row + 1, kCardRows, picture.height) - 1;
    std::string difference =
        pointDifference(picture, (left + right) / 2, (top + bottom) / 2, expected, tolerance);
    for (const auto& [margin, allowed] :
         {std::array{kInsideMargin, tolerance}, std::array{kEdgeMargin, kEdgeFactor * tolerance}}) {
        for (const int x : {left + margin, right - margin}) {
            for (const int y : {top + margin, bottom - margin}) {
                if (difference.empty()) {
                    difference = pointDifference(picture, x, y, expected, allowed);
                }
            }
        }
    }
    return difference;
}

}  // namespace

std::string cardDifference(const CardPicture& picture,
                           int tolerance,
                           int variant,
                           const std::array<int, 3>& shifts) {
    for (int row = 0; row < kCardRows; ++row) {
        for (int column = 0; column < kCardColumns; ++column) {
            std::array<uint8_t, 3> expected = cardColor(column, row, variant);
            for (size_t channel = 0; channel < 3; ++channel) {
                expected[channel] = static_cast<uint8_t>(expected[channel] >> shifts[channel]);
            }
            std::string difference = patchDifference(picture, column, row, expected, tolerance);
            if (!difference.empty()) {
                return difference;
            }
        }
    }
    return "";
}

}  // namespace rig

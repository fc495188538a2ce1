// A picture whose colours and places are known: what a capture must show.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct _XDisplay;

namespace rig {

// A rectangle in pixels.
struct CardArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// 6 x 4 flat patches over an area; no two neighbours are alike, none is black.
inline constexpr int kCardColumns = 6;
inline constexpr int kCardRows = 4;

// Red, green and blue of a patch. `variant` rotates the channels, so that two cards differ
// everywhere.
std::array<uint8_t, 3> cardColor(int column, int row, int variant = 0);

// Paints a card on the root window, as its background: it stays when the display is closed.
// What lies outside of `area` is `outside` (0xRRGGBB).
void paintTestCard(_XDisplay* display,
                   const CardArea& area,
                   int variant = 0,
                   uint32_t outside = 0x808080);

// A packed RGB picture.
struct CardPicture {
    const uint8_t* rgb = nullptr;
    int width = 0;
    int height = 0;
    int strideBytes = 0;
};

// Compares every patch, at its middle and near its four corners, with the card that fills the whole
// picture. Empty when all lie within `tolerance` of 255 (three times that close to the edges, where
// codecs blur); else the first difference in words. Patches are at least 40 pixels wide and high.
// `shifts`: bits that red, green and blue lose on the way (3, 2, 3 on a screen of depth 16).
std::string cardDifference(const CardPicture& picture,
                           int tolerance,
                           int variant = 0,
                           const std::array<int, 3>& shifts = {0, 0, 0});

}  // namespace rig

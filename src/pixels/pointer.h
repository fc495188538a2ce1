// The pointer's picture, drawn into RGB24. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixels/rgb24.h"

namespace pelora {

// Nothing to be seen where a side is 0.
struct PointerImage {
    int width = 0;
    int height = 0;
    // The pixel that lies at the pointer's position, from the image's top left corner.
    int hotX = 0;
    int hotY = 0;
    // 0xAARRGGBB, the colours multiplied by alpha already; width x height, rows top to bottom.
    std::vector<uint32_t> argb;
};

// A picture and the part of its source that it shows, scaled by scaleRgb24Nearest().
struct PointerCanvas {
    uint8_t* rgb = nullptr;
    ptrdiff_t strideBytes = 0;
    int width = 0;
    int height = 0;
    int sourceWidth = 0;
    int sourceHeight = 0;
};

// Draws the image with its hot spot at (x, y) of the source, which may lie outside: only what falls
// on the canvas is drawn. Each pixel comes out as if the image had been drawn before the scaling.
// Colours beyond their alpha saturate. Sizes are scaleRgb24Nearest()'s, positions any.
void drawPointer(const PointerImage& image, int x, int y, const PointerCanvas& canvas);

}  // namespace pelora

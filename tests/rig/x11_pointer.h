// The pointer of a private X server: its shape and its place, as applications set them.
#pragma once

#include <cstdint>
#include <vector>

struct _XDisplay;

namespace rig {

// Colours multiplied by alpha already, 0xAARRGGBB; rows top to bottom.
struct PointerShape {
    int width = 1;
    int height = 1;
    int hotX = 0;
    int hotY = 0;
    std::vector<uint32_t> argb = {0};

    // Every pixel another, with all degrees of transparency.
    static PointerShape colourful(int width, int height, int hotX, int hotY);
    static PointerShape solid(int width, int height, uint32_t argb);
    // As applications hide the pointer.
    static PointerShape none() { return {}; }
};

// Gives the window (0: the root, and with it all windows that have no shape of their own) a shape;
// true once the server has it. False where the server has no ARGB cursors.
bool setPointerShape(_XDisplay* display, const PointerShape& shape, unsigned long window = 0);

// Moves the pointer to a place on the root; true once it is there.
bool movePointer(_XDisplay* display, int x, int y);

}  // namespace rig

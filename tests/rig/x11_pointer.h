// The pointer of a private X server: its shape and its place, as applications set them.
#pragma once

#include "rig/pointer_shape.h"

struct _XDisplay;

namespace rig {

// Gives the window (0: the root, and with it all windows that have no shape of their own) a shape;
// true once the server has it. False where the server has no ARGB cursors.
bool setPointerShape(_XDisplay* display, const PointerShape& shape, unsigned long window = 0);

// Moves the pointer to a place on the root; true once it is there.
bool movePointer(_XDisplay* display, int x, int y);

}  // namespace rig

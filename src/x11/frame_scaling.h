// Nearest-neighbour scaling, for the X11 frame sources.
#pragma once

#include <cstdint>
#include <vector>

#include "x11/x11_types.h"

namespace pelora {

// Nearest neighbour with truncation. `dst` gets destWidth x destHeight pixels and `destStride`
// destWidth x 3. Throws "x11ScaleRgb24 requires ...".
void x11ScaleRgb24(const uint8_t* src,
                   int sourceWidth,
                   int sourceHeight,
                   int sourceStrideBytes,
                   int destWidth,
                   int destHeight,
                   std::vector<uint8_t>& dst,
                   int& destStride);

// Converts an image and scales it; a destination below 1x1 gives an empty frame. `scratch` is the
// caller's memory for the picture before scaling, kept from frame to frame. Throws what
// x11ConvertXImageToRgb24() throws.
void x11ImageToScaledRgb24(X11Display* display,
                           X11Image* image,
                           int sourceWidth,
                           int sourceHeight,
                           int destWidth,
                           int destHeight,
                           std::vector<uint8_t>& scratch,
                           std::vector<uint8_t>& dst,
                           int& destStride);

}  // namespace pelora

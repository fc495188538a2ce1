// What the X11 frame sources share: a root grab, nearest-neighbour scaling, the black-frame check.
#pragma once

#include <cstdint>
#include <vector>

#include "x11/x11_types.h"

namespace pelora {

class X11ShmCapture;

// One region of the root window as RGB24, by shared memory or else by XGetImage; false when it
// can't be read or is black. Throws "x11TryGrabMonitorRegionToRgb requires ...".
bool x11TryGrabMonitorRegionToRgb(X11Display* display,
                                  X11ShmCapture& shm,
                                  X11Id root,
                                  int x,
                                  int y,
                                  int width,
                                  int height,
                                  std::vector<uint8_t>& rgb,
                                  int& rowStride);

// Counts black frames in a row and throws "X11 capture returned black frames ..." at the third;
// any other frame resets the count.
void validateCaptureNotBlack(const std::vector<uint8_t>& rgb,
                             int& consecutiveBlackFrames,
                             bool viaComposite);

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

// Converts an image and scales it; a destination below 1x1 gives an empty frame. Throws what
// x11ConvertXImageToRgb24() throws.
void x11ImageToScaledRgb24(X11Display* display,
                           X11Image* image,
                           int sourceWidth,
                           int sourceHeight,
                           int destWidth,
                           int destHeight,
                           std::vector<uint8_t>& dst,
                           int& destStride);

}  // namespace pelora

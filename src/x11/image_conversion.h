// XImages to packed RGB24 (rows of width x 3 bytes, no padding), and the plain XGetImage grab.
#pragma once

#include <cstdint>
#include <vector>

#include "pixels/rgb24.h"
#include "x11/x11_types.h"

namespace pelora {

// The image's own masks, else those of the display's default visual, else the usual ones of its
// depth. Throws "x11ResolveRgbMasks requires image", "x11ResolveRgbMasks could not resolve color
// masks for XImage bits_per_pixel=<n>".
ColorMasks x11ResolveRgbMasks(X11Display* display, X11Image* image);
// The same for pixels without an image around them.
ColorMasks x11ResolveRgbMasks(X11Display* display, const ColorMasks& own, int bitsPerPixel);

// Converts the first `width` x `height` pixels; components keep their low 8 bits and are not
// rescaled, so that 16-bit pictures come out dark. `rowStride` becomes width x 3. Throws
// "x11ConvertXImageToRgb24 requires ...", "unsupported XImage bits_per_pixel for capture",
// "x11 color mask must be non-zero".
void x11ConvertXImageToRgb24(X11Display* display,
                             X11Image* image,
                             int width,
                             int height,
                             std::vector<uint8_t>& rgb,
                             int& rowStride);

// XGetImage. The caller owns the image (XImagePtr); null on a failure, which is logged. Throws
// "x11TryGetImage requires ..." and "X server connection lost".
X11Image* x11TryGetImage(X11Display* display, X11Id drawable, int x, int y, int width, int height);

// Whether about 2048 evenly spaced bytes are all 0; an empty buffer is black.
bool x11RgbBufferIsMostlyBlack(const std::vector<uint8_t>& rgb);

}  // namespace pelora

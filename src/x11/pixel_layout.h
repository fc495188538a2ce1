// How the server lays out the pixels of a picture, from what it said when the connection was
// opened.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixels/rgb24.h"
#include "x11/x11_types.h"

namespace pelora {

struct X11PixelLayout {
    int bitsPerPixel = 0;  // 0 for a depth that the server doesn't know
    int strideBytes = 0;

    size_t sizeBytes(int height) const {
        return static_cast<size_t>(strideBytes) * static_cast<size_t>(height);
    }
};

// Of rows of `width` pixels. Any thread; asks nobody.
X11PixelLayout x11PixelLayout(X11Display* display, int depth, int width);

// The masks of a visual; all 0 for a visual that isn't the server's, such as 0 of a pixmap.
ColorMasks x11VisualMasks(X11Display* display, uint32_t visualId);

// An image header over `data`, laid out as above, with all masks 0. XDestroyImage() frees it, and
// the data too unless they are set to null before. Null where the depth isn't the server's.
X11Image* x11MakeImage(X11Display* display, int depth, int width, int height, char* data);

}  // namespace pelora

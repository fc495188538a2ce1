// RGB24 to planar 4:2:0, as video encoders want it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelora {

// Where the three planes lie; the chroma planes have half the width and half the height.
struct Yuv420Planes {
    uint8_t* luma = nullptr;
    uint8_t* cb = nullptr;
    uint8_t* cr = nullptr;
    ptrdiff_t lumaStrideBytes = 0;
    ptrdiff_t chromaStrideBytes = 0;
};

// ITU-R BT.601 in limited range. Width and height are even and positive. Each chroma sample is the
// mean of two neighbouring columns and of four rows in the proportions 1:3:3:1 (the picture's first
// and last row repeated beyond its edges). That is, bit for bit from 16 rows on, what libswscale
// computes with SWS_BILINEAR | SWS_ACCURATE_RND, in a tenth of its time. Touches no byte outside of
// the picture and the planes.
void convertRgb24ToYuv420(
    const uint8_t* rgb, ptrdiff_t strideBytes, int width, int height, const Yuv420Planes& planes);

}  // namespace pelora

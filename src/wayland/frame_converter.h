// From the memory of a portal stream's buffer to packed RGB24. Nothing that a buffer says of itself
// is believed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixels/rgb24.h"
#include "session/recording_options.h"

namespace pelora {

// One plane, as its producer describes it.
struct VideoPlane {
    const uint8_t* data = nullptr;
    size_t mappedBytes = 0;    // what may be read from `data` on
    uint32_t offsetBytes = 0;  // of the first row
    int32_t strideBytes = 0;   // from row to row; negative: bottom up
};

// The bytes of a pixel for a SPA_VIDEO_FORMAT_* id: one of the six that are offered; any other is
// read as RGB, 3 bytes.
ByteOrder videoByteOrder(uint32_t videoFormat);

// Whether every byte of a width x height picture lies inside the mapped memory.
bool planeHoldsPicture(const VideoPlane& plane, int width, int height, uint32_t videoFormat);

// The part of a plane, whose whole picture is held by it, that shows an area of the picture.
VideoPlane cropVideoPlane(const VideoPlane& plane, const CaptureArea& area, uint32_t videoFormat);

// Fills `rgb` with the picture (rows without padding). False, with `rgb` untouched, where
// planeHoldsPicture() is false. Pure.
bool convertVideoPlane(const VideoPlane& plane,
                       int width,
                       int height,
                       uint32_t videoFormat,
                       std::vector<uint8_t>& rgb);

}  // namespace pelora

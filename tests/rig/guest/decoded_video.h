// The pictures of a video file, decoded in this process: starting a program is slow in the guest.
#pragma once

#include <string>
#include <vector>

#include "rig/camera_chart.h"

namespace rig {

struct DecodedVideo {
    int width = 0;
    int height = 0;
    std::vector<Bytes> frames;  // packed RGB24
    // From the first picture until the last one is over.
    double seconds = 0;
};

// Throws when there is no video in it or a picture can't be decoded.
DecodedVideo decodeVideo(const std::string& path);

}  // namespace rig

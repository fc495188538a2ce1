// A grabbed picture, of which a test asks single pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "rig/x11_client.h"

namespace rig {

// RGB24; its rows are `stride` bytes apart.
struct RgbPicture {
    std::vector<uint8_t> rgb = {};
    int width = 0;
    int height = 0;
    int stride = 0;

    // Throws std::out_of_range.
    Color at(int x, int y) const {
        const size_t offset =
            static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x) * 3;
        return {rgb.at(offset), rgb.at(offset + 1), rgb.at(offset + 2)};
    }
};

}  // namespace rig

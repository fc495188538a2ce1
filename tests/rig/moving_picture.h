// Pictures of a smooth, moving pattern: something to encode that has no scene changes.
#pragma once

#include <cstdint>
#include <vector>

inline std::vector<uint8_t> movingPicture(int width, int height, int number) {
    std::vector<uint8_t> rgb;
    rgb.reserve(size_t{3} * static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            rgb.push_back(static_cast<uint8_t>(64 + (x + number) % 128));
            rgb.push_back(static_cast<uint8_t>(64 + (y + 2 * number) % 128));
            rgb.push_back(static_cast<uint8_t>(64 + (x + y) % 128));
        }
    }
    return rgb;
}

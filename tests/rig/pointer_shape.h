// A pointer's shape of known pixels, and what a picture looks like with it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rig {

// Colours multiplied by alpha already, 0xAARRGGBB; rows top to bottom.
struct PointerShape {
    int width = 1;
    int height = 1;
    int hotX = 0;
    int hotY = 0;
    std::vector<uint32_t> argb = {0};

    // Every pixel another, with all degrees of transparency.
    static PointerShape colourful(int width, int height, int hotX, int hotY) {
        PointerShape shape{width, height, hotX, hotY, {}};
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const auto alpha = static_cast<uint32_t>((x * 37 + y * 11) % 256);
                const auto part = [&](int value) {
                    return static_cast<uint32_t>(value % 256) * alpha / 255;
                };
                shape.argb.push_back(alpha << 24 | part(x * 13) << 16 | part(y * 17) << 8 |
                                     part(x * y + 90));
            }
        }
        return shape;
    }
    static PointerShape solid(int width, int height, uint32_t argb) {
        const auto count = static_cast<size_t>(width) * static_cast<size_t>(height);
        return {width, height, 0, 0, std::vector<uint32_t>(count, argb)};
    }
    // As applications hide the pointer.
    static PointerShape none() { return {}; }

    // Draws it into an RGB24 picture without row padding, its hot spot at (x, y): pixel by pixel.
    void drawInto(
        std::vector<uint8_t>& rgb, int pictureWidth, int pictureHeight, int x, int y) const {
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                const int atX = x - hotX + column;
                const int atY = y - hotY + row;
                if (atX < 0 || atY < 0 || atX >= pictureWidth || atY >= pictureHeight) {
                    continue;
                }
                const uint32_t over = argb.at(static_cast<size_t>(row * width + column));
                for (int channel = 0; channel < 3; ++channel) {
                    uint8_t& value =
                        rgb.at(static_cast<size_t>((atY * pictureWidth + atX) * 3 + channel));
                    const double below = value * (255.0 - (over >> 24)) / 255.0;
                    value = static_cast<uint8_t>((over >> (16 - 8 * channel) & 255) +
                                                 std::lround(below));
                }
            }
        }
    }
};

}  // namespace rig

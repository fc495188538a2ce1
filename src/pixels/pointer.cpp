#include "pixels/pointer.h"

#include <algorithm>

namespace pelora {
namespace {

// Positions along one side, in pixels: of the source's [begin, end) the canvas's [first, last).
struct Stretch {
    int64_t first;
    int64_t last;
};

// Canvas pixel n shows source pixel n * source / canvas.
Stretch stretchOf(int64_t begin, int64_t end, int64_t source, int64_t canvas) {
    const auto firstFrom = [&](int64_t position) {
        const int64_t inside = std::clamp<int64_t>(position, 0, source);
        return (inside * canvas + source - 1) / source;
    };
    return {firstFrom(begin), firstFrom(end)};
}

// (value * part) / 255, rounded, for bytes.
uint32_t scaledByte(uint32_t value, uint32_t part) {
    return (value * part + 127) / 255;
}

void blend(uint32_t over, uint8_t* rgb) {
    const uint32_t transparency = 255 - (over >> 24);
    for (int channel = 0; channel < 3; ++channel) {
        const uint32_t color = over >> (16 - 8 * channel) & 0xff;
        rgb[channel] = static_cast<uint8_t>(
            std::min<uint32_t>(255, color + scaledByte(rgb[channel], transparency)));
    }
}

}  // namespace

void drawPointer(const PointerImage& image, int x, int y, const PointerCanvas& canvas) {
    const int64_t left = int64_t{x} - image.hotX;
    const int64_t top = int64_t{y} - image.hotY;
    const Stretch columns = stretchOf(left, left + image.width, canvas.sourceWidth, canvas.width);
    const Stretch rows = stretchOf(top, top + image.height, canvas.sourceHeight, canvas.height);
    for (int64_t row = rows.first; row < rows.last; ++row) {
        const int64_t imageRow = row * canvas.sourceHeight / canvas.height - top;
        const uint32_t* const pixels = image.argb.data() + imageRow * image.width;
        uint8_t* const rgb = canvas.rgb + row * canvas.strideBytes;
        for (int64_t column = columns.first; column < columns.last; ++column) {
            const uint32_t over = pixels[column * canvas.sourceWidth / canvas.width - left];
            if (over != 0) {
                blend(over, rgb + 3 * column);
            }
        }
    }
}

}  // namespace pelora

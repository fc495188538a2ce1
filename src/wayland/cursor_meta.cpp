#include "wayland/cursor_meta.h"

#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>
#include <algorithm>
#include <cstring>
#include <iterator>

namespace pelora {
namespace {

constexpr uint32_t kMaxSidePixels = 1024;
constexpr uint32_t kPixelBytes = 4;
constexpr int kOpaque = -1;  // for a byte that doesn't tell

// Where the channels lie in a pixel's bytes.
struct ShapeFormat {
    uint32_t id;
    int red;
    int green;
    int blue;
    int alpha;
};

constexpr ShapeFormat kShapeFormats[] = {
    {SPA_VIDEO_FORMAT_RGBA, 0, 1, 2, 3},       {SPA_VIDEO_FORMAT_BGRA, 2, 1, 0, 3},
    {SPA_VIDEO_FORMAT_ARGB, 1, 2, 3, 0},       {SPA_VIDEO_FORMAT_ABGR, 3, 2, 1, 0},
    {SPA_VIDEO_FORMAT_RGBx, 0, 1, 2, kOpaque}, {SPA_VIDEO_FORMAT_BGRx, 2, 1, 0, kOpaque},
};

uint32_t argbOf(const uint8_t* pixel, const ShapeFormat& format) {
    const uint32_t alpha = format.alpha == kOpaque ? 255U : pixel[format.alpha];
    return alpha << 24 | uint32_t{pixel[format.red]} << 16 | uint32_t{pixel[format.green]} << 8 |
           pixel[format.blue];
}

}  // namespace

static_assert(sizeof(spa_meta_cursor) == 28);
static_assert(sizeof(spa_meta_bitmap) == 20);

CursorMeta parseCursorMeta(const void* data, size_t sizeBytes) {
    CursorMeta result;
    if (data == nullptr || sizeBytes < sizeof(spa_meta_cursor)) {
        return result;
    }
    spa_meta_cursor header;
    std::memcpy(&header, data, sizeof header);
    result.dataOk = true;
    result.id = header.id;
    result.x = header.position.x;
    result.y = header.position.y;
    return result;
}

std::optional<PointerImage> parseCursorShape(const void* data, size_t sizeBytes) {
    if (data == nullptr || sizeBytes < sizeof(spa_meta_cursor)) {
        return std::nullopt;
    }
    // Copied once, as the memory may change meanwhile.
    spa_meta_cursor header;
    std::memcpy(&header, data, sizeof header);
    const uint64_t at = header.bitmap_offset;
    if (at < sizeof header || at + sizeof(spa_meta_bitmap) > sizeBytes) {
        return std::nullopt;
    }
    const auto* const bytes = static_cast<const uint8_t*>(data);
    spa_meta_bitmap bitmap;
    std::memcpy(&bitmap, bytes + at, sizeof bitmap);
    if (bitmap.format == 0) {
        return std::nullopt;  // nothing new
    }
    const uint32_t width = bitmap.size.width;
    const uint32_t height = bitmap.size.height;
    if (bitmap.offset == 0 || width == 0 || height == 0) {
        return PointerImage{};
    }
    const auto* const format =
        std::find_if(std::begin(kShapeFormats), std::end(kShapeFormats),
                     [&](const ShapeFormat& known) { return known.id == bitmap.format; });
    const auto strideBytes = static_cast<int64_t>(bitmap.stride);
    if (format == std::end(kShapeFormats) || width > kMaxSidePixels || height > kMaxSidePixels ||
        bitmap.offset < sizeof bitmap || strideBytes < int64_t{width} * kPixelBytes) {
        return std::nullopt;
    }
    const uint64_t first = at + bitmap.offset;
    const uint64_t end =
        first + static_cast<uint64_t>(strideBytes) * (height - 1) + uint64_t{width} * kPixelBytes;
    if (end > sizeBytes) {
        return std::nullopt;
    }
    PointerImage shape{
        static_cast<int>(width), static_cast<int>(height), header.hotspot.x, header.hotspot.y, {}};
    shape.argb.reserve(size_t{width} * height);
    for (uint32_t row = 0; row < height; ++row) {
        const uint8_t* pixel = bytes + first + static_cast<uint64_t>(strideBytes) * row;
        for (uint32_t column = 0; column < width; ++column, pixel += kPixelBytes) {
            shape.argb.push_back(argbOf(pixel, *format));
        }
    }
    return shape;
}

}  // namespace pelora

#include "wayland/frame_converter.h"

#include <spa/param/video/raw.h>
#include <algorithm>

namespace pelora {
namespace {

// The bound under which width * width and the RGB bytes of a row fit 32 bits.
constexpr int kMaxSidePixels = 46340;

struct VideoFormat {
    uint32_t id;
    ByteOrder order;
};

constexpr VideoFormat kVideoFormats[] = {
    {SPA_VIDEO_FORMAT_RGB, {3, 0, 1, 2}},  {SPA_VIDEO_FORMAT_BGR, {3, 2, 1, 0}},
    {SPA_VIDEO_FORMAT_RGBA, {4, 0, 1, 2}}, {SPA_VIDEO_FORMAT_BGRA, {4, 2, 1, 0}},
    {SPA_VIDEO_FORMAT_RGBx, {4, 0, 1, 2}}, {SPA_VIDEO_FORMAT_BGRx, {4, 2, 1, 0}},
};

}  // namespace

ByteOrder videoByteOrder(uint32_t videoFormat) {
    const auto* found =
        std::find_if(std::begin(kVideoFormats), std::end(kVideoFormats),
                     [&](const VideoFormat& format) { return format.id == videoFormat; });
    return found == std::end(kVideoFormats) ? ByteOrder{3, 0, 1, 2} : found->order;
}

bool planeHoldsPicture(const VideoPlane& plane, int width, int height, uint32_t videoFormat) {
    if (plane.data == nullptr || width < 1 || height < 1 || width > kMaxSidePixels ||
        height > kMaxSidePixels) {
        return false;
    }
    const int64_t rowBytes = int64_t{width} * videoByteOrder(videoFormat).pixelBytes;
    const int64_t firstRow = plane.offsetBytes;
    const int64_t lastRow = firstRow + int64_t{plane.strideBytes} * (height - 1);
    const int64_t begin = std::min(firstRow, lastRow);
    const int64_t end = std::max(firstRow, lastRow) + rowBytes;
    return begin >= 0 && static_cast<uint64_t>(end) <= plane.mappedBytes;
}

VideoPlane cropVideoPlane(const VideoPlane& plane, const CaptureArea& area, uint32_t videoFormat) {
    VideoPlane cropped = plane;
    cropped.offsetBytes =
        static_cast<uint32_t>(int64_t{plane.offsetBytes} + int64_t{plane.strideBytes} * area.y +
                              int64_t{videoByteOrder(videoFormat).pixelBytes} * area.x);
    return cropped;
}

bool convertVideoPlane(const VideoPlane& plane,
                       int width,
                       int height,
                       uint32_t videoFormat,
                       std::vector<uint8_t>& rgb) {
    if (!planeHoldsPicture(plane, width, height, videoFormat)) {
        return false;
    }
    resizeRgb24(rgb, width, height);
    convertBytesToRgb24(plane.data + plane.offsetBytes, plane.strideBytes, width, height,
                        videoByteOrder(videoFormat), rgb.data());
    return true;
}

}  // namespace pelora

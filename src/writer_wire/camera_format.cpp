#include "writer_wire/camera_format.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <iterator>

namespace pelora {
namespace {

constexpr uint32_t kRawFormats[] = {
    V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_UYVY, V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_YVU420,
    V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_NV21, V4L2_PIX_FMT_RGB24,  V4L2_PIX_FMT_BGR24,
};

}  // namespace

bool isDecodableCameraFormat(uint32_t pixelFormat) {
    return isMotionJpeg(pixelFormat) || std::find(std::begin(kRawFormats), std::end(kRawFormats),
                                                  pixelFormat) != std::end(kRawFormats);
}

bool isMotionJpeg(uint32_t pixelFormat) {
    return pixelFormat == V4L2_PIX_FMT_MJPEG || pixelFormat == V4L2_PIX_FMT_JPEG;
}

std::string fourccString(uint32_t code) {
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        text += static_cast<char>((code >> shift) & 0xFFU);
    }
    return text;
}

}  // namespace pelora

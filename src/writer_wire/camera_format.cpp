#include "writer_wire/camera_format.h"

#include <linux/videodev2.h>

namespace pelora {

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

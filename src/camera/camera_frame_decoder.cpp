#include "camera/camera_frame_decoder.h"

#include <linux/videodev2.h>

#include "base/contract_error.h"
#include "camera/mjpeg_decoder.h"
#include "camera/raw_converter.h"

namespace pelora {

std::unique_ptr<CameraFrameDecoder> makeCameraFrameDecoder(const CameraFormat& format) {
    if (format.pixelFormat == V4L2_PIX_FMT_MJPEG || format.pixelFormat == V4L2_PIX_FMT_JPEG) {
        return std::make_unique<MjpegDecoder>(format);
    }
    if (RawConverter::supports(format.pixelFormat)) {
        return std::make_unique<RawConverter>(format);
    }
    throwContractError("camera pixel format is not decodable: " + fourccString(format.pixelFormat));
}

std::string fourccString(uint32_t code) {
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        text += static_cast<char>((code >> shift) & 0xFFU);
    }
    return text;
}

}  // namespace pelora

#include "writer/camera_frame_decoder.h"

#include "base/contract_error.h"
#include "writer/mjpeg_decoder.h"
#include "writer/raw_converter.h"

namespace pelora {

std::unique_ptr<CameraFrameDecoder> makeCameraFrameDecoder(const CameraFormat& format) {
    if (isMotionJpeg(format.pixelFormat)) {
        return std::make_unique<MjpegDecoder>(format);
    }
    if (RawConverter::supports(format.pixelFormat)) {
        return std::make_unique<RawConverter>(format);
    }
    throwContractError("camera pixel format is not decodable: " + fourccString(format.pixelFormat));
}

}  // namespace pelora

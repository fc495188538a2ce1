// From a camera's buffers to RGB24 pictures: what the two decoders have in common.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "writer_wire/camera_format.h"

namespace pelora {

// Lives on the writer's one thread.
class CameraFrameDecoder {
  public:
    virtual ~CameraFrameDecoder() = default;
    // Fills `rgb` with pictureWidth x pictureHeight packed pixels. False, with a line in the debug
    // log, when this frame cannot be decoded though others may.
    virtual bool decode(const CameraFrame& frame, std::vector<uint8_t>& rgb) = 0;
};

// Throws "camera pixel format is not decodable: <code>" and what the chosen decoder's constructor
// throws.
std::unique_ptr<CameraFrameDecoder> makeCameraFrameDecoder(const CameraFormat& format);

}  // namespace pelora

// From a camera's buffers to RGB24 pictures: what the two decoders have in common.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pelora {

// What a camera agreed to deliver. Sizes in pixels, positive.
struct CameraFormat {
    int width = 0;
    int height = 0;
    uint32_t pixelFormat = 0;  // a V4L2_PIX_FMT_* code

    // The recorded size: the last column and the last row of an odd size are left out, because
    // H.264 with 4:2:0 chroma has even sizes only.
    int pictureWidth() const { return width & ~1; }
    int pictureHeight() const { return height & ~1; }
};

// One filled buffer, borrowed. `bytesUsed` is the driver's claim, `mappedBytes` what is really
// there.
struct CameraFrame {
    const uint8_t* data = nullptr;
    size_t bytesUsed = 0;
    size_t mappedBytes = 0;
};

// Lives on the camera thread.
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

// The four characters of a pixel format's code.
std::string fourccString(uint32_t code);

}  // namespace pelora

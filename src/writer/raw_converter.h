// Uncompressed camera pictures to RGB24, by libswscale.
#pragma once

#include "writer/camera_frame_decoder.h"

namespace pelora {

// YUYV, UYVY, YU12, YV12, NV12, NV21, RGB3 and BGR3. Line sizes follow from the negotiated width
// alone: a driver that pads its rows is read skewed.
class RawConverter final : public CameraFrameDecoder {
  public:
    static bool supports(uint32_t pixelFormat);

    // Throws "sws_getContext failed for camera raw format" or, for a format that supports() denies,
    // "camera raw plane layout not implemented for <code>".
    explicit RawConverter(const CameraFormat& format);
    ~RawConverter() override;

    // False when the driver filled less than the picture needs: the rest is of an older one. Throws
    // "camera buffer is too small for its picture" when the mapping ends before the picture
    // does; so will every other frame's.
    bool decode(const CameraFrame& frame, std::vector<uint8_t>& rgb) override;

  private:
    struct Source;

    const CameraFormat format_;
    const std::unique_ptr<Source> source_;
    std::vector<uint8_t> paddedCopy_;
};

}  // namespace pelora

// Motion JPEG to RGB24, by libavcodec and libswscale.
#pragma once

#include "writer/camera_frame_decoder.h"

namespace pelora {

// Frames with and without their own Huffman tables, in every chroma subsampling that libavcodec
// knows; JPEG's full-range YUV is converted as such.
class MjpegDecoder final : public CameraFrameDecoder {
  public:
    // Throws "avcodec_find_decoder(MJPEG) failed", "avcodec_alloc_context3 failed for MJPEG",
    // "avcodec_open2 failed for MJPEG" or "av_packet_alloc or av_frame_alloc failed for MJPEG".
    explicit MjpegDecoder(const CameraFormat& format);
    ~MjpegDecoder() override;

    // Throws "av_new_packet failed for MJPEG" or "sws_getCachedContext failed for MJPEG".
    bool decode(const CameraFrame& frame, std::vector<uint8_t>& rgb) override;

  private:
    struct Handles;

    int decodePicture(const CameraFrame& frame);
    void convertPicture(std::vector<uint8_t>& rgb);

    const CameraFormat format_;
    const std::unique_ptr<Handles> handles_;
};

}  // namespace pelora

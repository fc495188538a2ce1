#include "writer/camera_frame_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <stdexcept>

#include "writer/mjpeg_decoder.h"
#include "writer/raw_converter.h"

namespace pelora {
namespace {

TEST(CameraFrameDecoder, IsChosenByThePixelFormat) {
    for (const uint32_t code : {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_JPEG}) {
        const auto decoder = makeCameraFrameDecoder({64, 48, code});
        EXPECT_NE(dynamic_cast<MjpegDecoder*>(decoder.get()), nullptr);
    }
    const auto decoder = makeCameraFrameDecoder({64, 48, V4L2_PIX_FMT_YUYV});
    EXPECT_NE(dynamic_cast<RawConverter*>(decoder.get()), nullptr);
}

TEST(CameraFrameDecoder, RefusesOtherFormatsByName) {
    EXPECT_THAT(
        [] {
            makeCameraFrameDecoder({64, 48, V4L2_PIX_FMT_H264});
        },
        testing::ThrowsMessage<std::runtime_error>("camera pixel format is not decodable: H264"));
}

// The host chooses a camera's format by the one, the writer decodes it by the other.
TEST(IsDecodableCameraFormat, HoldsForThoseThatHaveADecoderAndForNoOther) {
    for (const uint32_t code :
         {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_JPEG, V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_UYVY,
          V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_YVU420, V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_NV21,
          V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_H264, V4L2_PIX_FMT_GREY,
          V4L2_PIX_FMT_YVYU, V4L2_PIX_FMT_NV16, V4L2_PIX_FMT_YUV422P, V4L2_PIX_FMT_RGB565,
          V4L2_PIX_FMT_BGR32, uint32_t{0}}) {
        bool decodable = true;
        try {
            makeCameraFrameDecoder({64, 48, code});
        } catch (const std::runtime_error&) {
            decodable = false;
        }
        EXPECT_EQ(isDecodableCameraFormat(code), decodable) << fourccString(code);
    }
}

TEST(FourccString, GivesTheFourCharacters) {
    EXPECT_EQ(fourccString(V4L2_PIX_FMT_YUYV), "YUYV");
    EXPECT_EQ(fourccString(V4L2_PIX_FMT_RGB24), "RGB3");
}

}  // namespace
}  // namespace pelora

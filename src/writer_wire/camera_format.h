// What a camera delivers: said by the device, carried over the wire, read by the decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// Whether the writer has a decoder for it.
bool isDecodableCameraFormat(uint32_t pixelFormat);

// Motion JPEG, whose pictures end where the driver says; those of every other format have one size.
bool isMotionJpeg(uint32_t pixelFormat);

// The four characters of a pixel format's code.
std::string fourccString(uint32_t code);

}  // namespace pelora

// What the virtual USB camera says about itself.
#pragma once

#include <cstdint>

#include "rig/camera_chart.h"

namespace rig::usb {

constexpr int kStreamingEndpoint = 1;
// The largest payload, and a whole number of the endpoint's packets.
constexpr uint32_t kPayloadBytes = 16384;
// A frame is never larger.
constexpr uint32_t kFrameBytes = 1 << 20;

void appendLittle16(Bytes& bytes, unsigned value);
void appendLittle32(Bytes& bytes, uint32_t value);

Bytes deviceDescriptor();
// One control interface, one streaming interface with one size of Motion JPEG.
Bytes configurationDescriptor(int width, int height, int framesPerSecond);
// Number 0 lists the languages.
Bytes stringDescriptor(int number);
// The streaming parameters (UVC 1.0: 26 bytes), as the camera grants them.
Bytes streamingParameters(int framesPerSecond);

}  // namespace rig::usb

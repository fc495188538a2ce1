// What a V4L2 driver says that its camera can do.
#pragma once

#include <functional>
#include <vector>

#include "camera/camera_modes.h"

namespace pelora {

// An ioctl of the device; whether it went well.
using V4l2Control = std::function<bool(unsigned long request, void* argument)>;

// For each format that can be decoded and each size or range of sizes the one mode that is nearest
// to the wish, which is whole. Stands on VIDIOC_ENUM_FMT, VIDIOC_ENUM_FRAMESIZES and
// VIDIOC_ENUM_FRAMEINTERVALS; empty where a driver has none of these. Never fails.
std::vector<CameraMode> offeredModes(const V4l2Control& control, const CameraWish& wish);

}  // namespace pelora

// A desktop put together from its windows in the plainest way: one request after the other, window
// after window from the bottom, each painted over what is there. What faster ways are compared
// with.
#pragma once

#include <string>

#include "rig/rgb_picture.h"

namespace rig {

// The whole first screen of a server of depth 24. Windows that read black are left out.
RgbPicture plainDesktop(const std::string& displayName);

}  // namespace rig

// Which V4L2 nodes capture video: what the camera listing and the camera permission both ask.
#pragma once

#include <string>
#include <vector>

namespace pelora {

// Where the kernel's V4L2 devices are found; another place only in tests.
struct V4l2Folders {
    std::string sysfs = "/sys/class/video4linux";
    std::string dev = "/dev";
};

// Names (as in sysfs, in its order) of the nodes that open with `openFlags` (O_NONBLOCK and
// O_CLOEXEC are added) and whose VIDIOC_QUERYCAP has V4L2_CAP_VIDEO_CAPTURE in device_caps: not in
// capabilities, which speaks of the whole driver and so also holds for its metadata and output
// nodes. Empty when there is no such folder; never fails. Any thread.
std::vector<std::string> v4l2CaptureNodes(int openFlags, const V4l2Folders& folders);

}  // namespace pelora

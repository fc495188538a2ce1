// The V4L2 devices that capture video.
#pragma once

#include <vector>

#include "session/records.h"
#include "session/v4l2_nodes.h"

namespace pelora {

// In the order of /sys/class/video4linux; never fails: a device whose name cannot be read is called
// by its node's. The folders are other than the kernel's only in tests. Any thread.
std::vector<CameraDeviceRecord> listV4l2CameraDevices(const V4l2Folders& folders = {});

}  // namespace pelora

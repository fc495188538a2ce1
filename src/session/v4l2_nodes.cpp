#include "session/v4l2_nodes.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include "base/directory.h"
#include "base/unique_fd.h"

namespace pelora {
namespace {

bool capturesVideo(const std::string& path, int openFlags) {
    const UniqueFd device(open(path.c_str(), openFlags | O_NONBLOCK | O_CLOEXEC));
    v4l2_capability capability{};
    return device && ioctl(device.get(), VIDIOC_QUERYCAP, &capability) == 0 &&
           (capability.device_caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

}  // namespace

std::vector<std::string> v4l2CaptureNodes(int openFlags, const V4l2Folders& folders) {
    std::vector<std::string> nodes =
        directoryEntries(folders.sysfs).value_or(std::vector<std::string>());
    std::erase_if(nodes, [&](const std::string& name) {
        return !capturesVideo(folders.dev + "/" + name, openFlags);
    });
    return nodes;
}

}  // namespace pelora

#include "rig/guest/vivid.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "rig/child_process.h"

namespace rig {
namespace {

std::string hexadecimal(int number) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(number));
    return text;
}

}  // namespace

Vivid::Vivid(int nodeTypes)
    : module_("vivid",
              {"n_devs=1", "node_types=" + hexadecimal(nodeTypes), "num_inputs=1",
               "input_types=0x0", "num_outputs=1", "output_types=0x1"}) {
    waitUntil([] { return !videoNodes().empty(); });
}

std::string videoNode(uint32_t capability) {
    for (const std::string& path : videoNodes()) {
        const pelora::UniqueFd fd(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        v4l2_capability capabilities{};
        if (ioctl(fd.get(), VIDIOC_QUERYCAP, &capabilities) == 0 &&
            (capabilities.device_caps & capability) != 0) {
            return path;
        }
    }
    throw std::runtime_error("no such V4L2 node");
}

std::vector<std::string> videoNodes() {
    std::vector<std::string> paths;
    const std::filesystem::path folder = "/sys/class/video4linux";
    if (std::filesystem::exists(folder)) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            paths.push_back("/dev/" + entry.path().filename().string());
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

void Vivid::unplug() {
    std::ofstream("/sys/bus/platform/drivers/vivid/unbind") << "vivid.0";
}

V4l2Node::V4l2Node(const std::string& path)
    : fd_(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {
    if (!fd_) {
        throw std::runtime_error("cannot open " + path);
    }
}

void V4l2Node::setControl(const std::string& name, int value) {
    v4l2_queryctrl query{};
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (ioctl(fd_.get(), VIDIOC_QUERYCTRL, &query) == 0) {
        if (name == reinterpret_cast<const char*>(query.name)) {
            v4l2_control setting{query.id, value};
            control(VIDIOC_S_CTRL, &setting, name.c_str());
            return;
        }
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    throw std::runtime_error("no control " + name);
}

void V4l2Node::setFormat(uint32_t pixelFormat, int width, int height) {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<uint32_t>(width);
    format.fmt.pix.height = static_cast<uint32_t>(height);
    format.fmt.pix.pixelformat = pixelFormat;
    control(VIDIOC_S_FMT, &format, "VIDIOC_S_FMT");
    if (format.fmt.pix.pixelformat != pixelFormat ||
        format.fmt.pix.width != static_cast<uint32_t>(width)) {
        throw std::runtime_error("the device grants another format");
    }
}

void V4l2Node::setFrameRate(uint32_t framesPerSecond) {
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parameters.parm.capture.timeperframe = {1, framesPerSecond};
    control(VIDIOC_S_PARM, &parameters, "VIDIOC_S_PARM");
}

void V4l2Node::holdBuffers() {
    requestBuffers(2);
}

void V4l2Node::releaseBuffers() {
    requestBuffers(0);
}

std::string V4l2Node::driverName() const {
    v4l2_capability capabilities{};
    control(VIDIOC_QUERYCAP, &capabilities, "VIDIOC_QUERYCAP");
    return reinterpret_cast<const char*>(capabilities.driver);
}

void V4l2Node::control(unsigned long request, void* argument, const char* what) const {
    if (ioctl(fd_.get(), request, argument) != 0) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    }
}

void V4l2Node::requestBuffers(uint32_t count) {
    v4l2_requestbuffers request{};
    request.count = count;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    control(VIDIOC_REQBUFS, &request, "VIDIOC_REQBUFS");
}

}  // namespace rig

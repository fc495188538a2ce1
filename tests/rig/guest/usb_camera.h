// A USB camera (UVC, Motion JPEG over a bulk endpoint) that the kernel believes to be plugged in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rig/camera_chart.h"

namespace rig {

struct UsbCameraSettings {
    int width = 640;
    int height = 480;
    int framesPerSecond = 30;
    // Sent again and again, in this order, while the camera streams; none: it streams nothing.
    std::vector<Bytes> frames;
};

// Speaks the USB/IP protocol to the kernel's vhci_hcd, on a thread of its own, and is driven by its
// uvcvideo. Needs both modules. Unplugged when destroyed.
class UsbCamera {
  public:
    explicit UsbCamera(const UsbCameraSettings& settings);
    ~UsbCamera();
    UsbCamera(const UsbCamera&) = delete;
    UsbCamera& operator=(const UsbCamera&) = delete;

    // Its capture node, e.g. "/dev/video0".
    const std::string& path() const { return path_; }
    // How many frames it has sent.
    int framesSent() const;
    // Returns when the kernel has taken its nodes away.
    void unplug();

  private:
    class Device;
    std::unique_ptr<Device> device_;
    std::string path_;
};

}  // namespace rig

// The kernel's virtual video driver, as a webcam whose pictures and faults a test decides.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "rig/guest/kernel_modules.h"

namespace rig {

// vivid's parameters for node types (a bit each): nodes for capture, output, metadata capture.
constexpr int kVividCapture = 0x1;
constexpr int kVividOutput = 0x100;
constexpr int kVividMetadata = 0x20000;

// Paths of all the kernel's V4L2 nodes.
std::vector<std::string> videoNodes();
// Path of the node whose device_caps have this V4L2_CAP_* bit; throws when there is none.
std::string videoNode(uint32_t capability);

// Loaded for the life of a scope, one device with a webcam's input and the given node types.
class Vivid {
  public:
    explicit Vivid(int nodeTypes = kVividCapture);

    // Takes the device away, as pulling a plug does.
    static void unplug();

  private:
    KernelModule module_;
};

// A V4L2 node that the test itself has opened.
class V4l2Node {
  public:
    explicit V4l2Node(const std::string& path);

    // By the control's name, as v4l2-ctl spells it in its long form ("Test Pattern").
    void setControl(const std::string& name, int value);
    void setFormat(uint32_t pixelFormat, int width, int height);
    // The shortest interval between frames that the format has.
    void setFrameRate(uint32_t framesPerSecond);
    // Takes the device's buffers, so that nobody else can stream or change the format.
    void holdBuffers();
    void releaseBuffers();
    std::string driverName() const;

  private:
    void control(unsigned long request, void* argument, const char* what) const;
    void requestBuffers(uint32_t count);

    pelora::UniqueFd fd_;
};

}  // namespace rig

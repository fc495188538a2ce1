// The permission probes and the camera listing, against what the kernel really has.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <linux/input.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera_devices.h"
#include "integration/devices/guest_test.h"
#include "rig/guest/uinput_device.h"
#include "rig/guest/vivid.h"
#include "rig/open_descriptors.h"
#include "session/permissions.h"

namespace pelora {
namespace {

using testing::ElementsAre;
using testing::Field;
using testing::IsEmpty;

// As a user who may open no device.
class Nobody {
  public:
    Nobody() { EXPECT_EQ(seteuid(65534), 0); }
    ~Nobody() { EXPECT_EQ(seteuid(0), 0); }
    Nobody(const Nobody&) = delete;
    Nobody& operator=(const Nobody&) = delete;
};

class DevicePermissions : public GuestTest {};

TEST_F(DevicePermissions, InputNeedsAnEventDeviceThatThisUserMayRead) {
    // Openable files in /dev/input that are no event devices don't count.
    EXPECT_FALSE(probeLinuxInputMonitoringAccess());
    const rig::KernelModule evdev("evdev");
    const rig::KernelModule uinput("uinput");
    EXPECT_FALSE(probeLinuxInputMonitoringAccess());
    const rig::UinputDevice keyboard("keyboard", {{KEY_A}, {}, false});
    EXPECT_TRUE(probeLinuxInputMonitoringAccess());
    const Nobody nobody;
    EXPECT_FALSE(probeLinuxInputMonitoringAccess());
}

// The kernel makes each close(2) of an input device wait, and a machine has dozens of devices.
TEST_F(DevicePermissions, ManyInputDevicesTakeLessTimeThanOneAfterTheOther) {
    const rig::KernelModule evdev("evdev");
    const rig::KernelModule uinput("uinput");
    std::vector<std::unique_ptr<rig::UinputDevice>> devices;
    while (devices.size() < 24) {
        devices.push_back(std::make_unique<rig::UinputDevice>(
            "device" + std::to_string(devices.size()), rig::InputAbilities{{KEY_A}, {}, false}));
    }
    const auto secondsOf = [](const auto& work) {
        const auto before = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    };
    const double oneAfterTheOther = secondsOf([&] {
        for (const auto& device : devices) {
            close(open(device->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        }
    });
    const size_t descriptors = rig::openDescriptors();
    const double probed = secondsOf([] { EXPECT_TRUE(probeLinuxInputMonitoringAccess()); });
    std::cout << oneAfterTheOther << " s one after the other, " << probed << " s by the probe\n";
    EXPECT_LT(probed, oneAfterTheOther / 2);
    EXPECT_EQ(rig::openDescriptors(), descriptors);
}

TEST_F(DevicePermissions, NoCameraWithoutVideo4Linux) {
    EXPECT_FALSE(probeLinuxCameraAccess());
    EXPECT_THAT(listV4l2CameraDevices(), IsEmpty());
}

TEST_F(DevicePermissions, ANodeThatOnlyPutsVideoOutIsNoCamera) {
    const rig::Vivid vivid(rig::kVividOutput);
    ASSERT_EQ(rig::videoNodes().size(), 1U);
    EXPECT_FALSE(probeLinuxCameraAccess());
    EXPECT_THAT(listV4l2CameraDevices(), IsEmpty());
}

TEST_F(DevicePermissions, OnlyTheCaptureNodeOfACameraIsListed) {
    const rig::Vivid vivid(rig::kVividCapture | rig::kVividOutput | rig::kVividMetadata);
    ASSERT_EQ(rig::videoNodes().size(), 3U);
    const std::string capture = rig::videoNode(V4L2_CAP_VIDEO_CAPTURE);
    EXPECT_TRUE(probeLinuxCameraAccess());
    const auto cameras = listV4l2CameraDevices();
    ASSERT_EQ(cameras.size(), 1U);
    EXPECT_EQ(cameras[0].path, capture);
    EXPECT_EQ("/dev/" + cameras[0].uniqueId, capture);
    EXPECT_EQ(cameras[0].deviceId, cameras[0].uniqueId);
    EXPECT_EQ(cameras[0].title, "vivid-000-vid-cap");
    EXPECT_EQ(cameras[0].name, cameras[0].title);
    const Nobody nobody;
    EXPECT_FALSE(probeLinuxCameraAccess());
    EXPECT_THAT(listV4l2CameraDevices(), IsEmpty());
}

TEST_F(DevicePermissions, TheAnswersAreTheRigs) {
    const rig::KernelModule evdev("evdev");
    const rig::KernelModule uinput("uinput");
    const rig::UinputDevice keyboard("keyboard", {{KEY_A}, {}, false});
    const rig::Vivid vivid(rig::kVividCapture);
    SessionEnvironmentInfo environment;
    environment.kind = SessionKind::WaylandPortal;
    environment.portalAvailable = false;
    const PermissionsStatus status = LinuxPermissionsManager::checkAllPermissions(environment);
    EXPECT_TRUE(status.inputMonitoring);
    EXPECT_TRUE(status.camera);
    // No PipeWire runs in the guest.
    EXPECT_FALSE(status.microphone);
    EXPECT_FALSE(status.systemAudio);
    EXPECT_FALSE(status.screenRecording);
}

}  // namespace
}  // namespace pelora

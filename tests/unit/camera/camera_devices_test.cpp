#include "camera/camera_devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "rig/temporary_folder.h"

namespace pelora {
namespace {

TEST(CameraDevices, AreNoneWithoutVideo4Linux) {
    const rig::TemporaryFolder folder;
    EXPECT_THAT(listV4l2CameraDevices({folder.file("missing"), folder.path()}), testing::IsEmpty());
}

TEST(CameraDevices, LeaveOutNodesThatDoNotOpenOrDoNotAnswer) {
    const rig::TemporaryFolder folder;
    const rig::TemporaryFolder nodes;
    std::ofstream(folder.file("video0")) << "";
    std::ofstream(folder.file("video1")) << "";
    std::ofstream(nodes.file("video1")) << "a file knows no VIDIOC_QUERYCAP";
    EXPECT_THAT(listV4l2CameraDevices({folder.path(), nodes.path()}), testing::IsEmpty());
}

}  // namespace
}  // namespace pelora

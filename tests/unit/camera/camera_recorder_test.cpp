#include "camera/camera_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "rig/child_process.h"
#include "rig/environment.h"
#include "rig/temporary_folder.h"

namespace pelora {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::ThrowsMessage;

// No camera is needed to see how failures are reported.
class CameraRecorder : public testing::Test {
  protected:
    CameraRecorder() {
        recorder_.setFailedHandler([this](const std::string& message) {
            messages_.push_back(message);
            idleWhenReported_ = !recorder_.isRecording();
            ++reports_;
        });
    }

    void startAndFail(const std::string& device) {
        const int before = reports_;
        recorder_.start(device, folder_.file("camera.mp4"), 10);
        ASSERT_TRUE(rig::waitUntil([&] { return reports_ > before; }));
    }

    rig::TemporaryFolder folder_;
    std::vector<std::string> messages_;
    std::atomic<bool> idleWhenReported_{false};
    std::atomic<int> reports_{0};
    V4l2CameraRecorder recorder_;
};

TEST_F(CameraRecorder, ChecksItsArgumentsInOrder) {
    EXPECT_THAT([&] { recorder_.start("", "", 0); },
                ThrowsMessage<std::runtime_error>("V4l2CameraRecorder.start requires devicePath"));
    EXPECT_THAT([&] { recorder_.start("/dev/video0", "", 0); },
                ThrowsMessage<std::runtime_error>("V4l2CameraRecorder.start requires outputPath"));
    EXPECT_THAT([&] { recorder_.start("/dev/video0", "camera.mp4", 0); },
                ThrowsMessage<std::runtime_error>("V4l2CameraRecorder.start requires fps > 0"));
    EXPECT_FALSE(recorder_.isRecording());
}

TEST_F(CameraRecorder, ReportsADeviceThatIsNotThereOnceAndIsIdleThen) {
    startAndFail(folder_.file("video0"));
    EXPECT_TRUE(idleWhenReported_);
    recorder_.stop();
    EXPECT_THAT(messages_, ElementsAre("camera recording failed: open failed for camera device: "
                                       "No such file or directory"));
    EXPECT_FALSE(std::filesystem::exists(folder_.file("camera.mp4")));
}

TEST_F(CameraRecorder, ReportsANodeThatIsNoCamera) {
    std::ofstream(folder_.file("video0")) << "a file";
    startAndFail(folder_.file("video0"));
    recorder_.stop();
    EXPECT_THAT(messages_,
                ElementsAre("camera recording failed: VIDIOC_S_FMT and VIDIOC_G_FMT both "
                            "failed for camera"));
}

TEST_F(CameraRecorder, CanBeStartedAgainAfterAFailure) {
    for (int round = 0; round < 20; ++round) {
        startAndFail(folder_.file("video0"));
    }
    EXPECT_EQ(reports_, 20);
}

TEST_F(CameraRecorder, StopsAtAnyTime) {
    recorder_.stop();
    recorder_.stop();
    startAndFail(folder_.file("video0"));
    recorder_.stop();
    recorder_.stop();
    EXPECT_FALSE(recorder_.isRecording());
}

TEST_F(CameraRecorder, NeedsNoHandler) {
    recorder_.setFailedHandler(nullptr);
    recorder_.start(folder_.file("video0"), folder_.file("camera.mp4"), 10);
    EXPECT_TRUE(rig::waitUntil([&] { return !recorder_.isRecording(); }));
}

TEST_F(CameraRecorder, LogsAHandlerThatThrows) {
    const rig::ScopedVariable debug("PELORA_LINUX_DEBUG", "1");
    recorder_.setFailedHandler(
        [](const std::string&) { throw std::runtime_error("the handler's own"); });
    testing::internal::CaptureStderr();
    recorder_.start(folder_.file("video0"), folder_.file("camera.mp4"), 10);
    EXPECT_TRUE(rig::waitUntil([&] { return !recorder_.isRecording(); }));
    recorder_.stop();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("[pelora-linux] V4l2CameraRecorder.captureLoop failed: open failed "
                               "for camera device: No such file or directory\n"));
    EXPECT_THAT(log, HasSubstr("[pelora-linux] V4l2CameraRecorder failed handler threw: the "
                               "handler's own\n"));
}

}  // namespace
}  // namespace pelora

// The camera recorder on a USB camera that the kernel's uvcvideo drives: Motion JPEG.
#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "camera/camera_devices.h"
#include "camera/camera_recorder.h"
#include "integration/devices/guest_test.h"
#include "rig/child_process.h"
#include "rig/guest/decoded_video.h"
#include "rig/guest/usb_camera.h"
#include "rig/guest/vivid.h"
#include "rig/log_file.h"
#include "rig/temporary_folder.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using rig::Bytes;
using rig::waitUntil;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr int kFps = 5;
// Lossy coding, twice, with halved chroma, at the middle of wide bars.
constexpr int kColorTolerance = 8;

class UsbCamera : public GuestTest {
  protected:
    void SetUp() override {
        GuestTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        controller_.emplace("vhci-hcd");
        driver_.emplace("uvcvideo");
        recorder_.setFailedHandler([this](const std::string& message) {
            messages_.push_back(message);
            ++failures_;
        });
    }
    void TearDown() override { recorder_.stop(); }

    std::string output() const { return folder_.file("camera.mp4"); }

    // Starts, and returns when the camera has sent this many frames.
    void recordFrames(const rig::UsbCamera& camera, int count) {
        recorder_.start(camera.path(), output(), kFps);
        ASSERT_TRUE(waitUntil([&] { return camera.framesSent() >= count; }, 30s)) << log_.text();
    }
    void waitForFailure() {
        ASSERT_TRUE(waitUntil([this] { return failures_ > 0; }, 20s)) << log_.text();
        recorder_.stop();
        EXPECT_FALSE(recorder_.isRecording());
    }
    void expectChartInEveryFrame(int width, int height) {
        const rig::DecodedVideo video = rig::decodeVideo(output());
        EXPECT_EQ(video.width, width);
        EXPECT_EQ(video.height, height);
        ASSERT_FALSE(video.frames.empty());
        for (const Bytes& frame : video.frames) {
            EXPECT_LE(rig::chartError(frame, width, height), kColorTolerance);
        }
    }

    rig::LogFile log_;
    rig::TemporaryFolder folder_;
    std::optional<rig::KernelModule> controller_;
    std::optional<rig::KernelModule> driver_;
    std::vector<std::string> messages_;
    std::atomic<int> failures_{0};
    V4l2CameraRecorder recorder_;
};

class UsbCameraPictures : public UsbCamera,
                          public testing::WithParamInterface<std::tuple<int, int, bool>> {};

TEST_P(UsbCameraPictures, KeepTheirColours) {
    const auto [width, height, huffmanTables] = GetParam();
    const Bytes chart = rig::chartJpeg(width, height, "422");
    rig::UsbCamera camera(
        {width, height, 10, {huffmanTables ? chart : rig::withoutHuffmanTables(chart)}});
    recordFrames(camera, 20);
    recorder_.stop();
    EXPECT_THAT(messages_, IsEmpty());
    EXPECT_TRUE(log_.contains("V4l2CameraRecorder: negotiated " + std::to_string(width) + "x" +
                              std::to_string(height) + " MJPG"))
        << log_.text();
    expectChartInEveryFrame(width, height);
}

INSTANTIATE_TEST_SUITE_P(All,
                         UsbCameraPictures,
                         testing::Values(std::tuple(640, 480, true),
                                         std::tuple(640, 480, false),
                                         std::tuple(1280, 720, true),
                                         std::tuple(1280, 720, false)));

TEST_F(UsbCamera, IsListedOnceWithoutItsMetadataNode) {
    rig::UsbCamera camera({640, 480, 30, {}});
    EXPECT_EQ(rig::videoNodes().size(), 2U);
    const auto cameras = listV4l2CameraDevices();
    ASSERT_EQ(cameras.size(), 1U);
    EXPECT_EQ(cameras[0].path, camera.path());
    EXPECT_THAT(cameras[0].title, testing::StartsWith("Chart camera"));
}

TEST_F(UsbCamera, DamagedFramesAmongGoodOnesAreDropped) {
    const Bytes good = rig::chartJpeg(640, 480, "422");
    const Bytes truncated(good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() / 2));
    const Bytes garbage(10'000, 0x5A);
    rig::UsbCamera camera({640, 480, 10, {garbage, good, truncated, good, garbage}});
    recordFrames(camera, 30);
    recorder_.stop();
    EXPECT_THAT(messages_, IsEmpty());
    EXPECT_TRUE(log_.contains("dropped an undecodable MJPEG frame: bytes=10000")) << log_.text();
    expectChartInEveryFrame(640, 480);
}

TEST_F(UsbCamera, AStreamOfNothingButDamageFailsAfterTheStartupTime) {
    rig::UsbCamera camera({640, 480, 10, {Bytes(10'000, 0x5A)}});
    const auto before = std::chrono::steady_clock::now();
    recorder_.start(camera.path(), output(), kFps);
    waitForFailure();
    EXPECT_GE(std::chrono::steady_clock::now() - before, 5000ms);
    EXPECT_THAT(messages_, ElementsAre("camera recording failed: camera produced no frames within "
                                       "the startup timeout"));
}

TEST_F(UsbCamera, ACameraThatStreamsNothingFailsAfterTheStartupTime) {
    rig::UsbCamera camera({640, 480, 10, {}});
    const auto before = std::chrono::steady_clock::now();
    recorder_.start(camera.path(), output(), kFps);
    waitForFailure();
    EXPECT_GE(std::chrono::steady_clock::now() - before, 5000ms);
    EXPECT_THAT(messages_, ElementsAre("camera recording failed: camera produced no frames within "
                                       "the startup timeout"));
}

TEST_F(UsbCamera, UnpluggedInMidStreamLeavesWhatWasRecorded) {
    rig::UsbCamera camera({640, 480, 10, {rig::chartJpeg(640, 480, "422")}});
    recordFrames(camera, 20);
    camera.unplug();
    waitForFailure();
    ASSERT_EQ(messages_.size(), 1U);
    EXPECT_THAT(messages_[0], testing::StartsWith("camera recording failed: "));
    expectChartInEveryFrame(640, 480);
    EXPECT_EQ(rig::descriptorsOpenOn(camera.path()), 0);
}

// A camera's rate and the film's; the driver takes the moments from the camera's own clock.
class UsbCameraRates : public UsbCamera, public testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(UsbCameraRates, KeepLifesLength) {
    const auto [cameraRate, fps] = GetParam();
    rig::UsbCamera camera({320, 240, cameraRate, {rig::chartJpeg(320, 240, "422")}});
    recorder_.start(camera.path(), output(), fps);
    ASSERT_TRUE(waitUntil([&] { return camera.framesSent() >= 1; }, 30s)) << log_.text();
    const auto begin = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(6s);
    const std::chrono::duration<double> life = std::chrono::steady_clock::now() - begin;
    recorder_.stop();
    EXPECT_THAT(messages_, IsEmpty());
    const rig::DecodedVideo video = rig::decodeVideo(output());
    std::cout << life.count() << " s of life: " << video.seconds << " s of film, "
              << video.frames.size() << " pictures of " << camera.framesSent() << "\n";
    EXPECT_NEAR(video.seconds, life.count(), 0.3);
}

INSTANTIATE_TEST_SUITE_P(
    All,
    UsbCameraRates,
    testing::Values(std::pair(30, 30), std::pair(15, 30), std::pair(30, 25), std::pair(60, 30)));

TEST_F(UsbCamera, FramesAreThinnedToTheRateThatWasAskedFor) {
    rig::UsbCamera camera({640, 480, 20, {rig::chartJpeg(640, 480, "422")}});
    recordFrames(camera, 60);
    const int sent = camera.framesSent();
    recorder_.stop();
    const auto recorded = static_cast<int>(rig::decodeVideo(output()).frames.size());
    // A quarter, or less where the encoder is slow; never more.
    EXPECT_GE(recorded, 3);
    EXPECT_LE(recorded, sent / 4 + 2);
}

}  // namespace
}  // namespace pelora

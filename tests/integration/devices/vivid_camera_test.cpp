// The camera recorder on the kernel's virtual video driver: raw formats, busy devices, faults.
#include <gmock/gmock.h>
#include <linux/videodev2.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera_recorder.h"
#include "integration/devices/guest_test.h"
#include "rig/child_process.h"
#include "rig/guest/decoded_video.h"
#include "rig/guest/vivid.h"
#include "rig/log_file.h"
#include "rig/open_descriptors.h"
#include "rig/process_facts.h"
#include "rig/temporary_folder.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using rig::waitUntil;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kFps = 10;
// vivid's pattern that doesn't compress.
constexpr int kNoisePattern = 21;
// Lossy coding with halved chroma, at the middle of wide bars.
constexpr int kColorTolerance = 8;

class VividCamera : public GuestTest {
  protected:
    void SetUp() override {
        GuestTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        vivid_.emplace();
        path_ = rig::videoNode(V4L2_CAP_VIDEO_CAPTURE);
        camera_.emplace(path_);
        camera_->setFormat(V4L2_PIX_FMT_YUYV, kWidth, kHeight);
        camera_->setFrameRate(30);
        camera_->setControl("OSD Text Mode", 2);
        recorder_.setFailedHandler([this](const std::string& message) {
            messages_.push_back(message);
            ++failures_;
        });
    }
    void TearDown() override {
        recorder_.stop();
        camera_.reset();
    }

    std::string output() const { return folder_.file("camera.mp4"); }
    void start() { recorder_.start(path_, output(), kFps); }

    // The recorder asks for Motion JPEG, which vivid doesn't have. While another program holds the
    // buffers the recorder keeps the format that it finds, and waits for the buffers.
    void startInFormat(uint32_t pixelFormat, int width = kWidth, int height = kHeight) {
        camera_->setFormat(pixelFormat, width, height);
        camera_->holdBuffers();
        start();
        ASSERT_TRUE(waitUntil([this] { return log_.contains("VIDIOC_REQBUFS busy, retrying"); }));
        camera_->releaseBuffers();
    }
    // Until the recorder is at its stream, and then for a recording of some length.
    void recordFor(std::chrono::milliseconds length) {
        ASSERT_TRUE(
            waitUntil([this] { return log_.contains("Mp4Muxer.open: video encoder="); }, 20s))
            << log_.text();
        std::this_thread::sleep_for(length);
    }
    void waitForFailure() {
        ASSERT_TRUE(waitUntil([this] { return failures_ > 0; }, 20s)) << log_.text();
        recorder_.stop();
        EXPECT_FALSE(recorder_.isRecording());
    }

    // In the log of this attempt.
    bool logged(const std::string& part) const {
        return log_.text().find(part, logBegin_) != std::string::npos;
    }

    size_t logBegin_ = 0;
    rig::LogFile log_;
    rig::TemporaryFolder folder_;
    std::optional<rig::Vivid> vivid_;
    std::string path_;
    std::optional<rig::V4l2Node> camera_;
    std::vector<std::string> messages_;
    std::atomic<int> failures_{0};
    V4l2CameraRecorder recorder_;
};

// vivid's bars are the chart's, at 75 % of the brightness.
int vividError(const rig::DecodedVideo& video, const rig::Bytes& rgb) {
    int largest = 0;
    for (int bar = 0; bar < rig::kChartBars; ++bar) {
        const int x = (2 * bar + 1) * video.width / (2 * rig::kChartBars);
        const rig::ChartColor color = rig::chartColor(bar);
        const int expected[] = {color.red, color.green, color.blue};
        for (int component = 0; component < 3; ++component) {
            const auto at =
                static_cast<size_t>((video.height / 2 * video.width + x) * 3 + component);
            largest = std::max(largest, std::abs(rgb.at(at) - expected[component] * 191 / 255));
        }
    }
    return largest;
}

class VividCameraFormats : public VividCamera, public testing::WithParamInterface<uint32_t> {};

TEST_P(VividCameraFormats, GiveTheDriversColoursInTheFile) {
    startInFormat(GetParam());
    recordFor(2000ms);
    recorder_.stop();
    EXPECT_THAT(messages_, IsEmpty());
    std::string code;
    for (int shift = 0; shift < 32; shift += 8) {
        code += static_cast<char>(GetParam() >> shift);
    }
    EXPECT_TRUE(log_.contains("V4l2CameraRecorder: negotiated 320x180 " + code)) << log_.text();
    const rig::DecodedVideo video = rig::decodeVideo(output());
    EXPECT_EQ(video.width, kWidth);
    EXPECT_EQ(video.height, kHeight);
    ASSERT_FALSE(video.frames.empty());
    EXPECT_TRUE(log_.contains("V4l2CameraRecorder: wrote " + std::to_string(video.frames.size()) +
                              " camera frames"));
    for (const rig::Bytes& frame : video.frames) {
        EXPECT_LE(vividError(video, frame), kColorTolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(All,
                         VividCameraFormats,
                         testing::Values(V4L2_PIX_FMT_YUYV,
                                         V4L2_PIX_FMT_UYVY,
                                         V4L2_PIX_FMT_YUV420,
                                         V4L2_PIX_FMT_YVU420,
                                         V4L2_PIX_FMT_NV12,
                                         V4L2_PIX_FMT_NV21,
                                         V4L2_PIX_FMT_RGB24,
                                         V4L2_PIX_FMT_BGR24));

TEST_F(VividCamera, TakesWhatTheCameraGrantsInsteadOfWhatItAsksFor) {
    start();
    recordFor(2000ms);
    recorder_.stop();
    EXPECT_THAT(messages_, IsEmpty());
    // No Motion JPEG here, but the size can be had.
    EXPECT_TRUE(log_.contains("V4l2CameraRecorder: negotiated 1280x720 YUYV")) << log_.text();
}

TEST_F(VividCamera, TakesTheNearestSizeAndRateThatTheDriverOffersAndSaysSo) {
    recorder_.start(path_, output(), kFps, {300, 200, 12});
    recordFor(3000ms);
    recorder_.stop();
    EXPECT_THAT(messages_, IsEmpty());
    EXPECT_TRUE(
        log_.contains("V4l2CameraRecorder: asked for 300x200 at 12 pictures/s, the "
                      "driver's nearest is 320x180 YUYV at 12.50 pictures/s"))
        << log_.text();
    EXPECT_TRUE(log_.contains("V4l2CameraRecorder: negotiated 320x180 YUYV"));
    EXPECT_TRUE(log_.contains("V4l2CameraRecorder: the camera was set to 12.50 pictures/s"));
    const rig::DecodedVideo video = rig::decodeVideo(output());
    EXPECT_EQ(video.width, kWidth);
    EXPECT_EQ(video.height, kHeight);
    EXPECT_LE(static_cast<double>(video.frames.size()) / video.seconds, 12.5);
    EXPECT_GE(static_cast<double>(video.frames.size()) / video.seconds, 4);
}

TEST_F(VividCamera, TakesTheLargestRateOfASizeWhereMoreIsAskedFor) {
    recorder_.start(path_, output(), kFps, {640, 480, 0});
    ASSERT_TRUE(waitUntil([this] { return log_.contains("negotiated 640x480"); }, 20s))
        << log_.text();
    recorder_.stop();
    EXPECT_TRUE(
        log_.contains("asked for 640x480 at 10 pictures/s, the driver's nearest is 640x480 "
                      "YUYV at 10 pictures/s"))
        << log_.text();
    recorder_.start(path_, output(), kFps, {640, 480, 1000});
    ASSERT_TRUE(waitUntil([this] { return log_.contains("asked for 640x480 at 1000"); }, 20s));
    recorder_.stop();
    EXPECT_TRUE(log_.contains("nearest is 640x480 YUYV at 25 pictures/s")) << log_.text();
    EXPECT_THAT(messages_, IsEmpty());
}

TEST_F(VividCamera, LeavesOutAPauseAndGoesOnBehindIt) {
    startInFormat(V4L2_PIX_FMT_YUYV);
    recordFor(2000ms);
    const auto begin = std::chrono::steady_clock::now();
    recorder_.pause();
    std::this_thread::sleep_for(4s);
    recorder_.resume();
    const std::chrono::duration<double> paused = std::chrono::steady_clock::now() - begin;
    std::this_thread::sleep_for(2s);
    const std::chrono::duration<double> all = std::chrono::steady_clock::now() - begin;
    recorder_.stop();
    EXPECT_THAT(messages_, IsEmpty());
    const rig::DecodedVideo video = rig::decodeVideo(output());
    const double life = 2 + all.count() - paused.count();
    std::cout << life << " s of life without the pause: " << video.seconds << " s of film, "
              << video.frames.size() << " pictures\n";
    // The pause is four seconds; a busy machine begins late.
    EXPECT_NEAR(video.seconds, life, 2);
    EXPECT_GE(static_cast<double>(video.frames.size()), video.seconds * kFps * 0.4);
}

TEST_F(VividCamera, LeavesOutAPauseButNotTheEndOfItsWriter) {
    startInFormat(V4L2_PIX_FMT_YUYV);
    recordFor(2000ms);
    recorder_.pause();
    std::this_thread::sleep_for(1s);
    const pid_t writer = rig::writerOf(getpid());
    ASSERT_GT(writer, 0);
    ASSERT_EQ(::kill(writer, SIGKILL), 0);
    waitForFailure();
    EXPECT_THAT(messages_, ElementsAre("camera recording failed: recording writer was ended by "
                                       "signal 9 (Killed)"));
}

// The rate that is asked of a camera of 30 pictures a second.
class VividCameraRates : public VividCamera, public testing::WithParamInterface<int> {};

TEST_P(VividCameraRates, KeepLifesLengthAndThinThePictures) {
    double rate = 0;
    // A machine that stood still for seconds has recorded nothing meanwhile, and tries again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        logBegin_ = log_.text().size();
        camera_->holdBuffers();
        recorder_.start(path_, output(), GetParam());
        ASSERT_TRUE(waitUntil([this] { return logged("VIDIOC_REQBUFS busy, retrying"); }));
        camera_->releaseBuffers();
        ASSERT_TRUE(waitUntil([this] { return logged("Mp4Muxer.open: video encoder="); }, 20s));
        const auto begin = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(6s);
        const std::chrono::duration<double> life = std::chrono::steady_clock::now() - begin;
        recorder_.stop();
        EXPECT_THAT(messages_, IsEmpty());
        const rig::DecodedVideo video = rig::decodeVideo(output());
        std::cout << life.count() << " s of life: " << video.seconds << " s of film, "
                  << video.frames.size() << " pictures\n";
        // The encoder of an emulated processor begins slowly, and the last pictures may wait for
        // it.
        EXPECT_NEAR(video.seconds, life.count(), 0.3);
        rate = static_cast<double>(video.frames.size()) / video.seconds;
        EXPECT_LE(rate, GetParam() * 1.01);
        if (life < 6500ms) {
            break;
        }
    }
    EXPECT_GE(rate, std::min(GetParam(), 30) * 0.8);
}

INSTANTIATE_TEST_SUITE_P(All, VividCameraRates, testing::Values(15, 25, 30, 60));

TEST_F(VividCamera, LeavesOutWhatTheDriverCallsDamaged) {
    startInFormat(V4L2_PIX_FMT_YUYV);
    recordFor(500ms);
    camera_->setControl("Inject V4L2_BUF_FLAG_ERROR", 1);
    EXPECT_TRUE(waitUntil([this] {
        return log_.contains("dropped a frame that its driver calls damaged");
    })) << log_.text();
    recordFor(500ms);
    recorder_.stop();
    EXPECT_THAT(messages_, IsEmpty());
    for (const rig::DecodedVideo video = rig::decodeVideo(output());
         const rig::Bytes& frame : video.frames) {
        EXPECT_LE(vividError(video, frame), kColorTolerance);
    }
}

TEST_F(VividCamera, RefusesAFormatThatItCannotDecode) {
    camera_->setFormat(V4L2_PIX_FMT_GREY, kWidth, kHeight);
    camera_->holdBuffers();
    start();
    waitForFailure();
    EXPECT_THAT(messages_, ElementsAre("camera recording failed: camera pixel format is not "
                                       "decodable: GREY"));
    EXPECT_FALSE(std::filesystem::exists(output()));
}

TEST_F(VividCamera, FailsOnADeviceThatStaysBusyForTwoAndAHalfSeconds) {
    camera_->holdBuffers();
    const auto before = std::chrono::steady_clock::now();
    start();
    waitForFailure();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_GE(took, 2500ms);
    EXPECT_LT(took, 6000ms);
    EXPECT_THAT(messages_, ElementsAre("camera recording failed: VIDIOC_REQBUFS failed for "
                                       "camera: Device or resource busy"));
}

TEST_F(VividCamera, StopsWhileTheDeviceIsBusyWithoutWaitingForIt) {
    camera_->holdBuffers();
    start();
    ASSERT_TRUE(waitUntil([this] { return log_.contains("VIDIOC_REQBUFS busy, retrying"); }));
    const auto before = std::chrono::steady_clock::now();
    recorder_.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1000ms);
    EXPECT_THAT(messages_, IsEmpty());
    EXPECT_FALSE(recorder_.isRecording());
}

TEST_F(VividCamera, KeepsWhatWasRecordedWhenTheCameraIsUnplugged) {
    startInFormat(V4L2_PIX_FMT_YUYV);
    recordFor(2000ms);
    camera_.reset();
    rig::Vivid::unplug();
    waitForFailure();
    ASSERT_EQ(messages_.size(), 1U);
    EXPECT_THAT(messages_[0], testing::StartsWith("camera recording failed: "));
    EXPECT_FALSE(rig::decodeVideo(output()).frames.empty());
    EXPECT_EQ(rig::descriptorsOpenOn(path_), 0);
}

TEST_F(VividCamera, ReportsADriverThatDisconnects) {
    startInFormat(V4L2_PIX_FMT_YUYV);
    recordFor(2000ms);
    camera_->setControl("Disconnect", 1);
    waitForFailure();
    ASSERT_EQ(messages_.size(), 1U);
    EXPECT_THAT(messages_[0], testing::StartsWith("camera recording failed: "));
    EXPECT_NO_THROW(rig::decodeVideo(output()));
}

TEST_F(VividCamera, ReportsAFatalErrorOfTheStreamAndRecordsAgain) {
    startInFormat(V4L2_PIX_FMT_YUYV);
    recordFor(2000ms);
    camera_->setControl("Inject Fatal Streaming Error", 1);
    waitForFailure();
    ASSERT_EQ(messages_.size(), 1U);
    EXPECT_THAT(messages_[0], testing::StartsWith("camera recording failed: "));
    messages_.clear();
    std::filesystem::remove(output());
    camera_->setFormat(V4L2_PIX_FMT_YUYV, kWidth, kHeight);
    start();
    recordFor(2000ms);
    recorder_.stop();
    EXPECT_THAT(messages_, IsEmpty());
}

TEST_F(VividCamera, ReportsADriverThatRefusesBuffers) {
    camera_->setControl("Inject VIDIOC_REQBUFS Error", 1);
    start();
    waitForFailure();
    EXPECT_THAT(messages_,
                ElementsAre("camera recording failed: VIDIOC_REQBUFS failed for camera: Invalid "
                            "argument"));
    EXPECT_EQ(rig::descriptorsOpenOn(path_), 1);
}

TEST_F(VividCamera, ReportsAFullDiskOnce) {
    // Room for the header and no more than a picture.
    const std::string disk = folder_.file("disk");
    std::filesystem::create_directory(disk);
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4096"), 0);
    camera_->setFormat(V4L2_PIX_FMT_YUYV, kWidth, kHeight);
    camera_->setControl("Test Pattern", kNoisePattern);
    recorder_.start(path_, disk + "/camera.mp4", kFps);
    recordFor(2000ms);
    recorder_.stop();
    EXPECT_EQ(umount(disk.c_str()), 0);
    EXPECT_FALSE(recorder_.isRecording());
    ASSERT_EQ(messages_.size(), 1U);
    EXPECT_THAT(messages_[0], testing::StartsWith("camera recording failed: av_"));
}

TEST_F(VividCamera, RefusesASecondRecordingAndLeaksNothingInTenRounds) {
    size_t descriptors = 0;
    for (int round = 0; round < 10; ++round) {
        start();
        EXPECT_ANY_THROW(start());
        recorder_.stop();
        if (round == 0) {
            descriptors = rig::openDescriptors();
        }
    }
    EXPECT_EQ(rig::openDescriptors(), descriptors);
    EXPECT_THAT(messages_, IsEmpty());
}

}  // namespace
}  // namespace pelora

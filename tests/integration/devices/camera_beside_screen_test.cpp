// A camera and a monitor recorded together by the X11 backend: two files, and each one's failures.
#include <gmock/gmock.h>
#include <linux/videodev2.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clocks.h"
#include "integration/devices/guest_test.h"
#include "rig/child_process.h"
#include "rig/environment.h"
#include "rig/expect_message.h"
#include "rig/guest/decoded_video.h"
#include "rig/guest/vivid.h"
#include "rig/log_file.h"
#include "rig/open_descriptors.h"
#include "rig/private_xvfb.h"
#include "rig/recorded_events.h"
#include "rig/temporary_folder.h"
#include "rig/x11_client.h"
#include "x11/x11_backend.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using rig::messageOf;
using rig::waitUntil;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 240;
constexpr int kCameraWidth = 320;
constexpr int kCameraHeight = 180;
// What an emulated processor encodes in time, the camera's 1280x720 included.
constexpr int kFps = 4;
constexpr rig::Color kGrey{99, 99, 99};
constexpr rig::Color kRed{230, 20, 20};
constexpr int kVividRed = 7;
const char* const kScreenOpened = "Mp4Muxer.open: video encoder=libx264 320x240";
const char* const kLargeCameraOpened = "Mp4Muxer.open: video encoder=libx264 1280x720";
const char* const kSmallCameraOpened = "Mp4Muxer.open: video encoder=libx264 320x180";

// At the middle of the leftmost of vivid's bars, which is white.
bool isRed(const rig::DecodedVideo& video, const rig::Bytes& rgb) {
    const auto at = static_cast<size_t>((video.height / 2 * video.width + video.width / 16) * 3);
    return rgb.at(at) > 170 && rgb.at(at + 1) < 80 && rgb.at(at + 2) < 80;
}

// Which picture is the first red one; the number of pictures when none is.
size_t firstRed(const rig::DecodedVideo& video) {
    size_t index = 0;
    while (index < video.frames.size() && !isRed(video, video.frames[index])) {
        ++index;
    }
    return index;
}

// Wall-clock times at which the log was seen to tell of the opening of each file; 0: not seen.
struct Openings {
    int64_t beginMs = 0;
    int64_t cameraMs = 0;
    int64_t screenMs = 0;

    bool bothSeen() const { return cameraMs != 0 && screenMs != 0; }
    int64_t offsetMs() const { return cameraMs - screenMs; }
};

class CameraBesideScreen : public GuestTest {
  protected:
    static void SetUpTestSuite() {
        if (rig::insideGuest()) {
            // Loading a renderer that nothing here uses would take seconds.
            server_ = std::make_unique<rig::PrivateXvfb>(
                kScreenWidth, kScreenHeight, std::vector<std::string>{"-extension", "GLX"});
        }
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        GuestTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        plugIn();
        display_.emplace("DISPLAY", server_->displayName().c_str());
        client_.emplace(server_->displayName());
        paint(kGrey);
        SessionEnvironmentInfo info;
        info.kind = SessionKind::X11;
        backend_ = std::make_unique<X11Backend>(info, events_);
        const std::vector<MonitorDeviceRecord> monitors = backend_->getMonitorDevices();
        ASSERT_EQ(monitors.size(), 1U);
        backend_->setMonitorSource(monitors[0].path);
        backend_->setCameraSource(path_, cameraFile(), "", "");
    }
    void TearDown() override {
        backend_.reset();
        client_.reset();
        camera_.reset();
    }

    std::string cameraFile() const { return folder_.file("camera.mp4"); }
    std::string screenFile() const { return folder_.file("screen.mp4"); }

    void plugIn() {
        camera_.reset();
        vivid_.reset();
        vivid_.emplace();
        path_ = rig::videoNode(V4L2_CAP_VIDEO_CAPTURE);
        camera_.emplace(path_);
        camera_->setFormat(V4L2_PIX_FMT_YUYV, kCameraWidth, kCameraHeight);
        camera_->setFrameRate(30);
        camera_->setControl("OSD Text Mode", 2);
    }
    void paint(const rig::Color& color) {
        client_->open({.width = kScreenWidth,
                       .height = kScreenHeight,
                       .quarters = {color},
                       .overrideRedirect = true});
        client_->sync();
    }

    void start(int fps = kFps) {
        logBegin_ = log_.text().size();
        backend_->startRecording(screenFile(), fps, kScreenWidth);
    }
    bool logged(const std::string& part) const {
        return log_.text().find(part, logBegin_) != std::string::npos;
    }
    // The recorder keeps the small format that it finds while somebody else has the buffers.
    void startWithSmallCamera() {
        camera_->holdBuffers();
        start();
        ASSERT_TRUE(waitUntil([this] { return logged("VIDIOC_REQBUFS busy, retrying"); }));
        camera_->releaseBuffers();
        ASSERT_TRUE(waitUntil([this] { return logged(kSmallCameraOpened); }, 20s)) << log_.text();
    }
    // Starts, gives back buffers that the test holds as soon as the recorder wants them, and notes
    // when each file is opened.
    Openings startAndWatch(const char* cameraOpened, int fps = kFps) {
        Openings openings;
        openings.beginMs = wallClockNowMs();
        start(fps);
        bool released = false;
        waitUntil(
            [&] {
                const int64_t nowMs = wallClockNowMs();
                if (!released && logged("VIDIOC_REQBUFS busy, retrying")) {
                    camera_->releaseBuffers();
                    released = true;
                }
                if (openings.cameraMs == 0 && logged(cameraOpened)) {
                    openings.cameraMs = nowMs;
                }
                if (openings.screenMs == 0 && logged(kScreenOpened)) {
                    openings.screenMs = nowMs;
                }
                return openings.bothSeen();
            },
            20s);
        return openings;
    }
    void waitForScreen() {
        ASSERT_TRUE(waitUntil([this] { return logged("captureLoop: wrote frame 1"); }, 20s))
            << log_.text();
    }
    static void recordFor(std::chrono::milliseconds length) { std::this_thread::sleep_for(length); }

    void expectTwoFiles(int cameraWidth) {
        EXPECT_THAT(events_.completed(), ElementsAre(screenFile()));
        EXPECT_THAT(events_.failed(), IsEmpty());
        const rig::DecodedVideo screen = rig::decodeVideo(screenFile());
        EXPECT_EQ(screen.width, kScreenWidth);
        EXPECT_GE(screen.frames.size(), 2U);
        const rig::DecodedVideo camera = rig::decodeVideo(cameraFile());
        EXPECT_EQ(camera.width, cameraWidth);
        EXPECT_GE(camera.frames.size(), 2U);
    }

    static std::unique_ptr<rig::PrivateXvfb> server_;

    rig::LogFile log_;
    size_t logBegin_ = 0;
    rig::TemporaryFolder folder_;
    rig::RecordedEvents events_;
    std::optional<rig::ScopedVariable> display_;
    std::optional<rig::Vivid> vivid_;
    std::string path_;
    std::optional<rig::V4l2Node> camera_;
    std::optional<rig::X11Client> client_;
    std::unique_ptr<X11Backend> backend_;
};

std::unique_ptr<rig::PrivateXvfb> CameraBesideScreen::server_;

TEST_F(CameraBesideScreen, OpensTheTwoFilesTogether) {
    const Openings openings = startAndWatch(kLargeCameraOpened);
    ASSERT_TRUE(openings.bothSeen()) << log_.text();
    waitForScreen();
    recordFor(1000ms);
    backend_->stopRecording();
    expectTwoFiles(1280);
    ASSERT_EQ(events_.started().size(), 1U);
    std::cout << "from startRecording to the opening of the file: camera "
              << openings.cameraMs - openings.beginMs << " ms, screen "
              << openings.screenMs - openings.beginMs << " ms, started event "
              << events_.started()[0] - openings.beginMs << " ms: the camera begins "
              << openings.offsetMs() << " ms after the screen\n";
    // An emulated processor that shares its host takes its time; a recorder that waited for the
    // other's end or for a time-out of five seconds would be further away.
    EXPECT_LT(std::abs(openings.offsetMs()), 4500);
}

// The picture in which each file shows a change that the camera and the screen made at the same
// moment tells how far apart the files begin; it is what the log says.
TEST_F(CameraBesideScreen, GivesTwoFilesWhosePicturesAgreeInTime) {
    constexpr int kFinerFps = 8;
    camera_->holdBuffers();
    const Openings openings = startAndWatch(kSmallCameraOpened, kFinerFps);
    ASSERT_TRUE(openings.bothSeen()) << log_.text();
    recordFor(1500ms);
    camera_->setControl("Test Pattern", kVividRed);
    paint(kRed);
    recordFor(1500ms);
    backend_->stopRecording();
    expectTwoFiles(kCameraWidth);

    const rig::DecodedVideo screen = rig::decodeVideo(screenFile());
    const rig::DecodedVideo camera = rig::decodeVideo(cameraFile());
    const size_t screenChange = firstRed(screen);
    const size_t cameraChange = firstRed(camera);
    EXPECT_GT(screenChange, 0U);
    EXPECT_LT(screenChange, screen.frames.size());
    EXPECT_GT(cameraChange, 0U);
    EXPECT_LT(cameraChange, camera.frames.size());
    const int64_t byPicturesMs =
        (static_cast<int64_t>(screenChange) - static_cast<int64_t>(cameraChange)) * 1000 /
        kFinerFps;
    std::cout << "the change is picture " << cameraChange << " of " << camera.frames.size()
              << " (camera) and " << screenChange << " of " << screen.frames.size()
              << " (screen): the camera begins " << byPicturesMs << " ms after the screen, to "
              << 1000 / kFinerFps << " ms; by the log " << openings.offsetMs() << " ms\n";
    EXPECT_LT(std::abs(byPicturesMs - openings.offsetMs()), 1000);
}

// A camera of the recording's own, and what a pause does to its film.
class CameraBesideScreenPaused : public CameraBesideScreen,
                                 public testing::WithParamInterface<bool> {
  protected:
    static double secondsBetween(int64_t beginMs, int64_t endMs) {
        return static_cast<double>(endMs - beginMs) / 1000;
    }
};

TEST_P(CameraBesideScreenPaused, LeavesOutThePauseWhenAskedTo) {
    backend_->setCameraSource(path_, "", "", "");
    RecordingOptions options;
    options.camera = CameraOption{path_, cameraFile(), kCameraWidth, kCameraHeight, 8};
    options.cameraPauses = GetParam();
    logBegin_ = log_.text().size();
    const int64_t beganMs = wallClockNowMs();
    backend_->startRecording(screenFile(), kFps, kScreenWidth, options);
    ASSERT_TRUE(waitUntil([this] { return logged(kSmallCameraOpened); }, 20s)) << log_.text();
    const int64_t openedMs = wallClockNowMs();
    EXPECT_TRUE(
        logged("asked for 320x180 at 8 pictures/s, the driver's nearest is 320x180 YUYV at "
               "10 pictures/s"))
        << log_.text();
    waitForScreen();
    recordFor(1500ms);
    backend_->pauseRecording();
    recordFor(6000ms);
    backend_->resumeRecording();
    recordFor(1500ms);
    const int64_t stoppedMs = wallClockNowMs();
    backend_->stopRecording();
    expectTwoFiles(kCameraWidth);
    const rig::DecodedVideo screen = rig::decodeVideo(screenFile());
    const rig::DecodedVideo camera = rig::decodeVideo(cameraFile());
    std::cout << "screen " << screen.seconds << " s, camera " << camera.seconds << " s\n";
    // An emulated processor on a busy machine begins seconds late; the pause is longer than that.
    if (GetParam()) {
        EXPECT_LT(camera.seconds, secondsBetween(beganMs, stoppedMs) - 5);
    } else {
        EXPECT_GT(camera.seconds, secondsBetween(openedMs, stoppedMs) - 5);
    }
    EXPECT_GT(camera.frames.size(), 10U);
}

INSTANTIATE_TEST_SUITE_P(All, CameraBesideScreenPaused, testing::Bool());

TEST_F(CameraBesideScreen, GoesOnWithTheScreenWhenTheCameraIsUnplugged) {
    startWithSmallCamera();
    waitForScreen();
    recordFor(1500ms);
    camera_.reset();
    rig::Vivid::unplug();
    ASSERT_TRUE(waitUntil([this] { return !events_.failed().empty(); }, 20s)) << log_.text();
    EXPECT_EQ(rig::descriptorsOpenOn(path_), 0);
    EXPECT_THAT(events_.completed(), IsEmpty());
    paint(kRed);
    recordFor(1500ms);
    backend_->stopRecording();

    EXPECT_THAT(events_.failed(), ElementsAre(StartsWith("camera recording failed: ")));
    EXPECT_THAT(events_.completed(), ElementsAre(screenFile()));
    EXPECT_FALSE(rig::decodeVideo(cameraFile()).frames.empty());
    const rig::DecodedVideo screen = rig::decodeVideo(screenFile());
    ASSERT_FALSE(screen.frames.empty());
    EXPECT_FALSE(isRed(screen, screen.frames.front()));
    EXPECT_TRUE(isRed(screen, screen.frames.back()));

    // The same backend records both again when the camera is back.
    plugIn();
    ASSERT_EQ(backend_->getCameraDevices().size(), 1U);
    backend_->setCameraSource(path_, cameraFile(), "", "");
    startWithSmallCamera();
    recordFor(1500ms);
    backend_->stopRecording();
    EXPECT_EQ(events_.failed().size(), 1U);
    EXPECT_EQ(events_.completed().size(), 2U);
    EXPECT_GE(rig::decodeVideo(cameraFile()).frames.size(), 2U);
}

TEST_F(CameraBesideScreen, StopsTheCameraWhenTheScreenIsRefusedAndRecordsAgain) {
    const auto startMessage = [this](int fps, int width) {
        return messageOf([&] { backend_->startRecording(screenFile(), fps, width); });
    };
    const size_t threads = rig::runningThreads();
    // The camera is asked first.
    EXPECT_EQ(startMessage(0, 0), "V4l2CameraRecorder.start requires fps > 0");
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(startMessage(kFps, 0), "ScreenRecorder.start requires targetWidth > 0");
        // The test's own.
        EXPECT_EQ(rig::descriptorsOpenOn(path_), 1);
        // A joined thread stays listed for a moment.
        EXPECT_TRUE(waitUntil([threads] { return rig::runningThreads() <= threads; }));
    }
    backend_->setCameraSource(path_, "", "", "");
    EXPECT_EQ(startMessage(0, 0), "ScreenRecorder.start requires fps > 0");
    EXPECT_THAT(events_.failed(), IsEmpty());
    EXPECT_THAT(events_.started(), IsEmpty());

    backend_->setCameraSource(path_, cameraFile(), "", "");
    camera_->setFormat(V4L2_PIX_FMT_YUYV, kCameraWidth, kCameraHeight);
    camera_->setFrameRate(30);
    startWithSmallCamera();
    recordFor(3000ms);
    backend_->stopRecording();
    expectTwoFiles(kCameraWidth);
}

TEST_F(CameraBesideScreen, FinishesTheCamerasFileWhenTheScreenFailsLater) {
    camera_->holdBuffers();
    logBegin_ = log_.text().size();
    backend_->startRecording(folder_.file("missing/screen.mp4"), kFps, kScreenWidth);
    ASSERT_TRUE(waitUntil([this] { return logged("VIDIOC_REQBUFS busy, retrying"); }));
    camera_->releaseBuffers();
    ASSERT_TRUE(waitUntil([this] { return logged(kSmallCameraOpened); }, 20s)) << log_.text();
    ASSERT_TRUE(waitUntil([this] { return !events_.failed().empty(); }, 20s)) << log_.text();
    recordFor(1500ms);
    EXPECT_EQ(messageOf([this] { backend_->stopRecording(); }),
              "ScreenRecorder.stop called while not recording");
    EXPECT_EQ(rig::descriptorsOpenOn(path_), 1);
    EXPECT_EQ(events_.failed().size(), 1U);
    EXPECT_GE(rig::decodeVideo(cameraFile()).frames.size(), 2U);
}

}  // namespace
}  // namespace pelora

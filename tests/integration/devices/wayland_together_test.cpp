// One recording of a Wayland desktop with everything there is: the portal's screen with its
// pointer, a microphone, a camera, clicks and keys.
#include <gmock/gmock.h>
#include <linux/input.h>
#include <linux/videodev2.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/clocks.h"
#include "integration/devices/guest_test.h"
#include "rig/child_process.h"
#include "rig/guest/decoded_video.h"
#include "rig/guest/uinput_device.h"
#include "rig/guest/vivid.h"
#include "rig/log_file.h"
#include "rig/media_file.h"
#include "rig/open_descriptors.h"
#include "rig/portal_session.h"
#include "rig/recorded_events.h"
#include "rig/temporary_folder.h"
#include "rig/tone_analysis.h"
#include "rig/video_producer.h"
#include "wayland/wayland_backend.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using rig::VideoBuffer;
using rig::waitUntil;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kCameraWidth = 320;
constexpr int kCameraHeight = 180;
// What an emulated processor encodes in time.
constexpr int kFps = 5;
constexpr rig::Color kRed{200, 40, 40};
constexpr rig::Color kGreen{40, 180, 60};
constexpr int kVividRed = 7;
constexpr double kToneHz = 997;
constexpr int kSampleRate = 48000;

using Place = std::pair<double, double>;
// Type, place, amount.
using Click = std::tuple<int, double, double, double>;

std::vector<Place> placesOf(const std::vector<CursorMovementSample>& movement) {
    std::vector<Place> places;
    for (const CursorMovementSample& entry : movement) {
        if (places.empty() || places.back() != Place(entry.x, entry.y)) {
            places.emplace_back(entry.x, entry.y);
        }
    }
    return places;
}

void expectColor(const rig::Bytes& rgb, rig::Color color) {
    const size_t middle = (size_t{kHeight} / 2 * kWidth + kWidth / 2) * 3;
    EXPECT_NEAR(rgb.at(middle), color.red, 4);
    EXPECT_NEAR(rgb.at(middle + 1), color.green, 4);
    EXPECT_NEAR(rgb.at(middle + 2), color.blue, 4);
}

class WaylandTogether : public GuestTest {
  protected:
    void SetUp() override {
        GuestTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        ASSERT_TRUE(rig::PortalSession::available());
        evdev_.emplace("evdev");
        uinput_.emplace("uinput");
        keyboard_.emplace("keyboard", rig::InputAbilities{{KEY_A, KEY_B}, {}, false});
        mouse_.emplace("mouse",
                       rig::InputAbilities{
                           {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}, {REL_X, REL_Y, REL_WHEEL}, false});
        vivid_.emplace();
        cameraPath_ = rig::videoNode(V4L2_CAP_VIDEO_CAPTURE);
        camera_.emplace(cameraPath_);
        camera_->setFormat(V4L2_PIX_FMT_YUYV, kCameraWidth, kCameraHeight);
        camera_->setFrameRate(30);
        camera_->setControl("OSD Text Mode", 2);
        camera_->setControl("Test Pattern", kVividRed);

        // The session manager gives up where it can't watch the seats.
        for (const char* watched : {"seats", "sessions", "users", "machines"}) {
            std::filesystem::create_directories(std::string("/run/systemd/") + watched);
        }
        portal_ = std::make_unique<rig::PortalSession>();
        rig::VideoProducerOptions screen;
        screen.width = kWidth;
        screen.height = kHeight;
        screen_ = std::make_unique<rig::VideoProducer>(screen);
        portal_->backend().setAnswer({0, {{screen_->nodeId(), "{'source_type': <uint32 1>}"}}});
        // An emulated processor doesn't manage the usual cycles of 10 ms.
        rig::runForOutput({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", "4096"});
        rig::PipeWireNode node;
        microphone_ = portal_->pipeWire().startSource("test-microphone", {}, node);

        SessionEnvironmentInfo environment;
        environment.kind = SessionKind::WaylandPortal;
        environment.portalAvailable = true;
        environment.portalVersion = 1;
        backend_ = std::make_unique<WaylandPortalBackend>(environment, events_);
    }
    void TearDown() override {
        backend_.reset();
        camera_.reset();
    }

    std::string cameraFile() const { return folder_.file("camera.mp4"); }
    std::string screenFile() const { return folder_.file("screen.mp4"); }
    bool logged(const std::string& part) const { return log_.contains(part); }

    void pickTheScreen() {
        std::atomic<bool> answered{false};
        std::string failure;
        backend_->reselectCaptureSourceAsync("monitor", [&](std::string error) {
            failure = std::move(error);
            answered = true;
        });
        ASSERT_TRUE(waitUntil([&] { return answered.load(); }, 60s));
        ASSERT_EQ(failure, "");
        const auto monitors = backend_->getMonitorDevices();
        ASSERT_EQ(monitors.size(), 1U);
        backend_->setMonitorSource(monitors[0].path);
    }
    void pickTheMicrophone() {
        const auto inputs = backend_->getAudioDevices(1);
        ASSERT_EQ(inputs.size(), 1U);
        EXPECT_EQ(inputs[0].title, "test-microphone");
        backend_->setAudioDevice(inputs[0].path);
    }
    void pickTheCamera() {
        const auto cameras = backend_->getCameraDevices();
        ASSERT_EQ(cameras.size(), 1U);
        EXPECT_EQ(cameras[0].path, cameraPath_);
        backend_->setCameraSource(cameras[0].path, cameraFile(), "", "");
    }

    // Until everything is being recorded.
    void start() {
        backend_->startKeyboardTracking();
        // The recorder keeps the small format that it finds while somebody else has the buffers.
        camera_->holdBuffers();
        backend_->startRecording(screenFile(), kFps, 4000);
        ASSERT_TRUE(waitUntil([&] { return logged("VIDIOC_REQBUFS busy, retrying"); }, 30s))
            << log_.text();
        camera_->releaseBuffers();
        ASSERT_TRUE(waitUntil([&] { return !events_.started().empty(); }, 60s)) << log_.text();
        ASSERT_TRUE(waitUntil([&] { return logged("libx264 320x180"); }, 60s)) << log_.text();
        // What is sent before both trackers have opened a device is lost to them.
        for (const rig::UinputDevice* device : {&*keyboard_, &*mouse_}) {
            ASSERT_TRUE(
                waitUntil([&] { return rig::descriptorsOpenOn(device->path()) == 2; }, 30s));
        }
    }
    // Sends what shows the pointer there and waits until the position is known.
    void showPointer(const VideoBuffer& buffer, double x) {
        // An emulated graph may miss the end of a cycle that it began: what came is told by the
        // position alone.
        static_cast<void>(screen_->send(buffer));
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto movement = backend_->stopCursorTracking().movement;
                return !movement.empty() && movement.back().x == x;
            },
            30s))
            << log_.text();
    }
    // Until the trackers have handled what was sent before: what they read is handled in the round
    // that follows, so it is when two more reports were read one after the other.
    void letTrackersRead() {
        for (int report = 0; report < 3; ++report) {
            mouse_->send(EV_REL, REL_X, 1);
            ASSERT_TRUE(waitUntil(
                [&] {
                    return !rig::waitsToBeRead(mouse_->path()) &&
                           !rig::waitsToBeRead(keyboard_->path());
                },
                30s));
        }
    }
    void click(int button) {
        mouse_->send(EV_KEY, button, 1);
        mouse_->send(EV_KEY, button, 0);
    }
    void type(int key) {
        keyboard_->send(EV_KEY, key, 1);
        keyboard_->send(EV_KEY, key, 0);
    }
    static void recordFor(std::chrono::milliseconds length) { std::this_thread::sleep_for(length); }

    void expectSound(double videoSeconds) {
        EXPECT_THAT(rig::probe(screenFile(), "a:0", "stream=codec_name"), ElementsAre("aac"));
        std::vector<int16_t> left;
        const std::vector<float> both = rig::decodeAudio(screenFile());
        for (size_t i = 0; i + 1 < both.size(); i += 2) {
            left.push_back(static_cast<int16_t>(std::lround(both[i] * 32767)));
        }
        ASSERT_FALSE(left.empty());
        EXPECT_NEAR(static_cast<double>(left.size()) / kSampleRate, videoSeconds, 0.5);
        // An emulated graph misses most of its cycles, and each brings eight windows: what comes
        // must be the tone, be it of one cycle. That nothing is lost is shown where the processor
        // is real.
        constexpr size_t kWindow = 512;
        size_t windows = 0;
        size_t loud = 0;
        size_t pure = 0;
        for (size_t at = 0; at + kWindow <= left.size(); at += kWindow, ++windows) {
            const auto begin = left.begin() + static_cast<ptrdiff_t>(at);
            const std::vector<int16_t> part(begin, begin + kWindow);
            if (rig::peakOf(part) > 8000) {
                ++loud;
                pure += rig::shareOfTone(part, kToneHz, kSampleRate) > 0.8 ? 1U : 0U;
            }
        }
        std::cout << "sound: " << static_cast<double>(left.size()) / kSampleRate << " s, " << loud
                  << " of " << windows << " windows are loud, " << pure << " the pure tone\n";
        EXPECT_GE(pure, 4U);
        EXPECT_GE(pure * 2, loud);
    }

    rig::LogFile log_;
    rig::TemporaryFolder folder_;
    rig::RecordedEvents events_;
    std::optional<rig::KernelModule> evdev_;
    std::optional<rig::KernelModule> uinput_;
    std::optional<rig::UinputDevice> keyboard_;
    std::optional<rig::UinputDevice> mouse_;
    std::optional<rig::Vivid> vivid_;
    std::string cameraPath_;
    std::optional<rig::V4l2Node> camera_;
    std::unique_ptr<rig::PortalSession> portal_;
    std::unique_ptr<rig::VideoProducer> screen_;
    std::unique_ptr<rig::ChildProcess> microphone_;
    std::unique_ptr<WaylandPortalBackend> backend_;
};

TEST_F(WaylandTogether, RecordsScreenSoundCameraPointerClicksAndKeysAtOnce) {
    pickTheScreen();
    pickTheMicrophone();
    pickTheCamera();
    const auto beginMs = static_cast<double>(wallClockNowMs());
    start();
    showPointer(VideoBuffer::solid(kRed).at(5, 6), 5);
    click(BTN_LEFT);
    type(KEY_A);
    letTrackersRead();
    showPointer(VideoBuffer::cursorOnly(50, 60), 50);
    click(BTN_RIGHT);
    mouse_->send(EV_REL, REL_WHEEL, -1);
    type(KEY_B);
    letTrackersRead();
    recordFor(1000ms);
    showPointer(VideoBuffer::solid(kGreen).at(70, 80), 70);
    recordFor(1000ms);
    backend_->stopRecording();
    const auto endMs = static_cast<double>(wallClockNowMs());
    const CursorDataRecord cursor = backend_->stopCursorTracking();
    const std::vector<KeyboardEntryRecord> keys = backend_->stopKeyboardTracking();

    EXPECT_THAT(events_.completed(), ElementsAre(screenFile()));
    EXPECT_THAT(events_.failed(), IsEmpty());

    const rig::DecodedVideo screen = rig::decodeVideo(screenFile());
    EXPECT_EQ(screen.width, kWidth);
    EXPECT_EQ(screen.height, kHeight);
    ASSERT_GE(screen.frames.size(), 10U);
    expectColor(screen.frames.front(), kRed);
    expectColor(screen.frames.back(), kGreen);
    expectSound(static_cast<double>(screen.frames.size()) / kFps);

    const rig::DecodedVideo camera = rig::decodeVideo(cameraFile());
    EXPECT_EQ(camera.width, kCameraWidth);
    EXPECT_EQ(camera.height, kCameraHeight);
    ASSERT_GE(camera.frames.size(), 5U);
    for (const rig::Bytes* picture : {&camera.frames.front(), &camera.frames.back()}) {
        const size_t middle = (size_t{kCameraHeight} / 2 * kCameraWidth + kCameraWidth / 2) * 3;
        EXPECT_GT(picture->at(middle), 170);
        EXPECT_LT(picture->at(middle + 1), 80);
        EXPECT_LT(picture->at(middle + 2), 80);
    }

    EXPECT_THAT(placesOf(cursor.movement), ElementsAre(Place(5, 6), Place(50, 60), Place(70, 80)));
    std::vector<Click> clicks;
    for (const CursorClickSample& sample : cursor.clicks) {
        clicks.emplace_back(sample.type, sample.x, sample.y, sample.amount);
        EXPECT_GE(sample.timestamp, beginMs);
        EXPECT_LE(sample.timestamp, endMs);
    }
    EXPECT_THAT(clicks, ElementsAre(Click(1, 5, 6, 0), Click(0, 5, 6, 0), Click(3, 50, 60, 0),
                                    Click(2, 50, 60, 0), Click(6, 50, 60, -1)));
    // Buttons are keys too, read from another device.
    std::vector<std::pair<int, bool>> typed;
    std::vector<std::pair<int, bool>> pressed;
    for (const KeyboardEntryRecord& entry : keys) {
        (entry.vkCode < BTN_MISC ? typed : pressed).emplace_back(entry.vkCode, entry.keyDown);
        EXPECT_GE(entry.timestamp, beginMs);
        EXPECT_LE(entry.timestamp, endMs);
    }
    using Key = std::pair<int, bool>;
    EXPECT_THAT(typed, ElementsAre(Key(KEY_A, true), Key(KEY_A, false), Key(KEY_B, true),
                                   Key(KEY_B, false)));
    EXPECT_THAT(pressed, ElementsAre(Key(BTN_LEFT, true), Key(BTN_LEFT, false),
                                     Key(BTN_RIGHT, true), Key(BTN_RIGHT, false)));
    std::cout << screen.frames.size() << " pictures of the screen, " << camera.frames.size()
              << " of the camera, " << cursor.movement.size() << " movements, " << clicks.size()
              << " clicks, " << keys.size() << " keys\n";
}

}  // namespace
}  // namespace pelora

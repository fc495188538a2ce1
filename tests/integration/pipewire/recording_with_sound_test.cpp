// A recorder with drawn pictures and a real PipeWire device: what the file's sound is worth.
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "pipewire_test.h"
#include "recording/screen_recorder.h"
#include "rig/fake_frame_source.h"
#include "rig/media_file.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

constexpr double kToneHz = 997;
constexpr int kRate = 48000;

// One recording of one device, at 30 pictures a second.
class RecordingWithSound : public PipeWireTest {
  protected:
    void SetUp() override {
        PipeWireTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (!rig::haveMediaTools()) {
            GTEST_SKIP() << "needs ffmpeg and ffprobe";
        }
        source_ = session().startSource("microphone", {}, node_);
        recorder_.setFailedHandler([this](const std::string& message) {
            failure_ = message;
            failed_ = true;
        });
        recorder_.setStartedHandler([this](int64_t) { started_ = true; });
    }

    void start() {
        recorder_.setFrameSource(std::make_unique<rig::FakeFrameSource>(control_));
        recorder_.setAudioDevicePath(pathOf(node_));
        recorder_.start(path(), 30, 64);
        ASSERT_TRUE(rig::waitUntil([&] { return started_.load(); }));
    }
    // Until so many pictures have been taken.
    void recordUntil(int grabs) {
        ASSERT_TRUE(rig::waitUntil([&] { return control_->grabs >= grabs || failed_; }, 60s));
    }
    // The first channel of the file.
    std::vector<int16_t> sound() {
        std::vector<int16_t> left;
        const std::vector<float> all = rig::decodeAudio(path());
        for (size_t i = 0; i + 1 < all.size(); i += 2) {
            left.push_back(static_cast<int16_t>(std::lround(all[i] * 32767)));
        }
        return left;
    }
    double durationOf(const std::string& stream) {
        const auto lines = rig::probe(path(), stream, "stream=duration");
        return lines.empty() ? -1 : std::stod(lines.front());
    }
    std::string path() { return session().file("recording.mp4"); }

    const std::shared_ptr<rig::FakeSourceControl> control_ =
        std::make_shared<rig::FakeSourceControl>();
    rig::PipeWireNode node_;
    std::unique_ptr<rig::ChildProcess> source_;
    std::atomic<bool> started_{false};
    std::atomic<bool> failed_{false};
    std::string failure_;
    ScreenRecorder recorder_;
};

// Seconds at which the tone is weak or jumps in phase, looked at in windows of 5 ms (an encoder's
// noise is nothing to that). The first and last 100 ms, where the encoder rings, don't count.
std::vector<double> flawsOf(const std::vector<int16_t>& samples) {
    constexpr size_t kWindow = 240;
    constexpr double kFullAmplitude = 16000;
    const double step = 2 * std::numbers::pi * kToneHz / kRate;
    std::vector<double> flaws;
    double lastPhase = 0;
    bool first = true;
    for (size_t start = 4800; start + kWindow + 4800 <= samples.size(); start += kWindow) {
        double real = 0;
        double imaginary = 0;
        for (size_t i = start; i < start + kWindow; ++i) {
            real += samples[i] * std::cos(step * static_cast<double>(i));
            imaginary -= samples[i] * std::sin(step * static_cast<double>(i));
        }
        const double amplitude = 2 * std::hypot(real, imaginary) / kWindow;
        const double phase = std::atan2(imaginary, real);
        const double jump = std::remainder(phase - lastPhase, 2 * std::numbers::pi);
        if (amplitude < 0.8 * kFullAmplitude || (!first && std::fabs(jump) > 0.2)) {
            flaws.push_back(static_cast<double>(start) / kRate);
        }
        lastPhase = phase;
        first = false;
    }
    return flaws;
}

TEST_F(RecordingWithSound, HoldsTheToneDominantAndWithoutABreak) {
    start();
    recordUntil(150);
    recorder_.stop();
    EXPECT_EQ(failure_, "");
    const auto samples = sound();
    ASSERT_GT(samples.size(), 4u * kRate);
    EXPECT_GT(
        rig::shareOfTone({samples.begin() + kRate, samples.begin() + 3 * kRate}, kToneHz, kRate),
        0.99);
    EXPECT_EQ(flawsOf(samples), std::vector<double>{});
    EXPECT_NEAR(durationOf("v:0"), durationOf("a:0"), 0.040);
}

TEST_F(RecordingWithSound, LosesNothingWhenPicturesAreUpTo150MillisecondsLate) {
    control_->onGrab = [](int grab) {
        std::this_thread::sleep_for(std::chrono::milliseconds(grab % 10 == 0 ? 150 : 5));
        return true;
    };
    start();
    recordUntil(150);
    recorder_.stop();
    EXPECT_EQ(failure_, "");
    EXPECT_EQ(flawsOf(sound()), std::vector<double>{});
    EXPECT_NEAR(durationOf("v:0"), durationOf("a:0"), 0.040);
}

// As fast as the clock goes: neither slower while it waits for sound, nor faster.
TEST_F(RecordingWithSound, LastsAsLongAsItTook) {
    start();
    const auto before = std::chrono::steady_clock::now();
    recordUntil(150);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - before;
    recorder_.stop();
    EXPECT_NEAR(durationOf("v:0"), took.count(), 0.3);
}

TEST_F(RecordingWithSound, GoesOnAtItsPaceInSilenceWhenTheDeviceIsUnplugged) {
    start();
    recordUntil(60);
    source_.reset();
    session().waitUntilGone("microphone");
    const int unplugged = control_->grabs;
    const auto before = std::chrono::steady_clock::now();
    recordUntil(unplugged + 90);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - before;
    recorder_.stop();
    EXPECT_EQ(failure_, "");
    EXPECT_NEAR(took.count(), 3.0, 0.5);
    const auto samples = sound();
    EXPECT_GT(rig::peakOf({samples.begin() + kRate / 2, samples.begin() + kRate}), 10000);
    EXPECT_LT(rig::peakOf({samples.end() - 2 * kRate, samples.end()}), 10);
    EXPECT_NEAR(durationOf("v:0"), durationOf("a:0"), 0.040);
}

TEST_F(RecordingWithSound, LeavesOutThePictureAndTheSoundOfAPause) {
    start();
    recordUntil(60);
    recorder_.pause();
    std::this_thread::sleep_for(1s);  // the length of the pause, not a wait for anything
    const int paused = control_->grabs;
    recorder_.resume();
    recordUntil(paused + 60);
    recorder_.stop();
    EXPECT_EQ(failure_, "");
    EXPECT_NEAR(durationOf("v:0"), control_->grabs / 30.0, 0.04);
    EXPECT_NEAR(durationOf("v:0"), durationOf("a:0"), 0.040);
    // One cut, and no silence in it.
    EXPECT_LE(flawsOf(sound()).size(), 2u);
}

TEST_F(RecordingWithSound, FailsWithTheStreamsErrorAndLeavesAFileThatPlays) {
    start();
    recordUntil(60);
    rig::sendStreamError("Stream/Input/Audio", "something broke");
    EXPECT_TRUE(rig::waitUntil([&] { return failed_.load(); }));
    recorder_.joinFinishedThread();
    EXPECT_EQ(failure_, "PipeWire audio stream error: something broke");
    EXPECT_FALSE(recorder_.isRecording());
    EXPECT_GT(durationOf("v:0"), 1.9);
    EXPECT_GT(rig::shareOfTone(sound(), kToneHz, kRate), 0.9);
}

}  // namespace
}  // namespace pelora

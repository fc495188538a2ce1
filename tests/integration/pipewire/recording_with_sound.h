// A recorder that writes one PipeWire device's tone beside its pictures, and what the tone in the
// file is worth.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pipewire_test.h"
#include "recording/screen_recorder.h"
#include "rig/fake_frame_source.h"
#include "rig/media_file.h"

namespace pelora {

inline constexpr double kToneHz = 997;
inline constexpr int kRate = 48000;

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
        makeDevices();
        recorder_.setFailedHandler([this](const std::string& message) {
            failure_ = message;
            failed_ = true;
        });
        recorder_.setStartedHandler([this](int64_t) { started_ = true; });
    }

    virtual void makeDevices() { source_ = session().startSource("microphone", {}, node_); }
    virtual void selectSound() { recorder_.setAudioDevicePath(pathOf(node_)); }

    void start() { start(std::make_unique<rig::FakeFrameSource>(control_), 64); }
    void start(std::unique_ptr<IScreenFrameSource> source, int width) {
        recorder_.setFrameSource(std::move(source));
        selectSound();
        recorder_.start(path(), 30, width);
        ASSERT_TRUE(rig::waitUntil([&] { return started_.load(); }));
    }
    // Until so many pictures have been taken.
    void recordUntil(int grabs, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        ASSERT_TRUE(rig::waitUntil([&] { return control_->grabs >= grabs || failed_; }, timeout));
    }
    // A recording of so many pictures, from start to stop.
    void record(int grabs) {
        control_->grabs = 0;
        started_ = false;
        start();
        recordUntil(grabs);
        recorder_.stop();
        EXPECT_EQ(failure_, "");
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
// noise is nothing to that, nor is another tone where both are multiples of 200 Hz). The first and
// last 100 ms, where the encoder rings, don't count.
inline std::vector<double> flawsOf(const std::vector<int16_t>& samples,
                                   double hertz = kToneHz,
                                   double fullAmplitude = 16000) {
    constexpr size_t kWindow = 240;
    const double step = 2 * std::numbers::pi * hertz / kRate;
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
        if (amplitude < 0.8 * fullAmplitude || (!first && std::fabs(jump) > 0.2)) {
            flaws.push_back(static_cast<double>(start) / kRate);
        }
        lastPhase = phase;
        first = false;
    }
    return flaws;
}

// Empty when there are none.
inline std::string textOf(const std::vector<double>& flaws) {
    std::ostringstream text;
    for (const double at : flaws) {
        text << "flaw at " << at << " s; ";
    }
    return text.str();
}

}  // namespace pelora

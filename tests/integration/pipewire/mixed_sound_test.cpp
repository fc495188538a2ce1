// Several real PipeWire devices in one track: what the file's sound is worth.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>
#include <thread>

#include "base/clocks.h"
#include "flash_and_beep.h"
#include "recording_with_sound.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

// Each is a whole number of turns in the windows that are looked at, so that none disturbs another.
constexpr double kFirstHz = 1000;
constexpr double kSecondHz = 3000;

// How loud a tone is between two moments, in seconds: the middle one of windows of 20 ms, of which
// a cycle that the graph missed spoils one or two.
double levelOf(const std::vector<int16_t>& samples, double hertz, double from, double to) {
    constexpr size_t kWindow = kRate / 50;
    const double step = 2 * std::numbers::pi * hertz / kRate;
    std::vector<double> levels;
    const size_t end = std::min(samples.size(), static_cast<size_t>(to * kRate));
    for (auto start = static_cast<size_t>(from * kRate); start + kWindow <= end; start += kWindow) {
        double real = 0;
        double imaginary = 0;
        for (size_t i = start; i < start + kWindow; ++i) {
            real += samples[i] * std::cos(step * static_cast<double>(i));
            imaginary -= samples[i] * std::sin(step * static_cast<double>(i));
        }
        levels.push_back(2 * std::hypot(real, imaginary) / kWindow);
    }
    std::sort(levels.begin(), levels.end());
    return levels.empty() ? -1 : levels[levels.size() / 2];
}

class MixedSound : public RecordingWithSound {
  protected:
    // The second has one channel and another rate, and plays into loudspeakers: another kind of
    // device, with a clock of the graph of its own.
    void makeDevices() override {
        source_ = session().startSource("microphone", {"--frequency", "1000"}, node_);
        speakers_ = session().addNullSink("speakers", "FL FR");
    }
    void selectSound() override { recorder_.setAudioInputs(inputs_); }
    std::unique_ptr<rig::ChildProcess> play(std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"--into", speakers_.serial, "--name", "player"});
        return session().startTone(arguments);
    }

    rig::PipeWireNode speakers_;
    std::vector<AudioInputOption> inputs_;
};

TEST_F(MixedSound, HoldsBothTonesWithoutABreakEachAsLoudAsItWasAskedFor) {
    const auto player = play({"--frequency", "3000", "--rate", "44100", "--amplitude", "4000"});
    inputs_ = {{pathOf(node_), -6.0206}, {pathOf(speakers_), 6.0206}};
    const rig::GraphWatch watch;
    expectWhole(watch, [&] {
        record(90);
        const auto samples = sound();
        EXPECT_GT(samples.size(), 5u * kRate / 2);
        const std::vector<int16_t> steady(
            samples.begin() + std::min<ptrdiff_t>(kRate, static_cast<ptrdiff_t>(samples.size())),
            samples.end());
        EXPECT_NEAR(levelOf(steady, kFirstHz, 0.1, 1.9), 8000, 400);
        EXPECT_NEAR(levelOf(steady, kSecondHz, 0.1, 1.9), 8000, 400);
        return textOf(flawsOf(steady, kFirstHz, 8000)) + textOf(flawsOf(steady, kSecondHz, 8000));
    });
    EXPECT_NEAR(durationOf("v:0"), durationOf("a:0"), 0.040);
}

TEST_F(MixedSound, HearsTwoMicrophonesOfTwoRates) {
    rig::PipeWireNode other;
    const auto second = session().startSource(
        "other", {"--frequency", "3000", "--rate", "44100", "--channels", "1"}, other);
    inputs_ = {{pathOf(node_)}, {pathOf(other)}};
    record(75);
    const auto samples = sound();
    ASSERT_GT(samples.size(), 2u * kRate);
    EXPECT_NEAR(levelOf(samples, kFirstHz, 1, 2), 16000, 800);
    // Half of one channel's strength on either side, or all of it: as PipeWire has it.
    EXPECT_GT(levelOf(samples, kSecondHz, 1, 2), 7000);
}

TEST_F(MixedSound, CutsOffWhatIsTooLoudInsteadOfTurningItRound) {
    const auto player = play({"--frequency", "3000"});
    inputs_ = {{pathOf(node_), 20}, {pathOf(speakers_)}};
    record(60);
    const auto samples = sound();
    ASSERT_GT(samples.size(), 3u * kRate / 2);
    // A square wave, nearly: what turned round would be noise.
    EXPECT_GT(levelOf(samples, kFirstHz, 0.7, 1.5), 32767);
}

TEST_F(MixedSound, LeavesSilenceOfADeviceThatIsUnpluggedWhileTheOtherGoesOnWhole) {
    const rig::GraphWatch watch;
    expectWhole(watch, [&] {
        rig::PipeWireNode other;
        auto second = session().startSource("other", {"--frequency", "3000"}, other);
        inputs_ = {{pathOf(node_), -6.0206}, {pathOf(other), -6.0206}};
        control_->grabs = 0;
        started_ = false;
        start();
        recordUntil(60);
        second.reset();
        session().waitUntilGone("other");
        recordUntil(control_->grabs + 60);
        recorder_.stop();
        EXPECT_EQ(failure_, "");
        const auto samples = sound();
        const double end = static_cast<double>(samples.size()) / kRate;
        EXPECT_GT(end, 3.8);
        EXPECT_NEAR(levelOf(samples, kSecondHz, 0.5, 1.5), 8000, 400);
        EXPECT_LT(levelOf(samples, kSecondHz, end - 1, end), 20);
        EXPECT_NEAR(levelOf(samples, kFirstHz, end - 1, end), 8000, 400);
        return textOf(flawsOf(samples, kFirstHz, 8000));
    });
    EXPECT_NEAR(durationOf("v:0"), durationOf("a:0"), 0.040);
}

TEST_F(MixedSound, GoesOnWithTheOtherWhenTheFirstIsUnplugged) {
    const auto player = play({"--frequency", "3000"});
    inputs_ = {{pathOf(node_)}, {pathOf(speakers_)}};
    start();
    recordUntil(45);
    source_.reset();
    session().waitUntilGone("microphone");
    recordUntil(control_->grabs + 60);
    recorder_.stop();
    EXPECT_EQ(failure_, "");
    const auto samples = sound();
    const double end = static_cast<double>(samples.size()) / kRate;
    EXPECT_LT(levelOf(samples, kFirstHz, end - 1, end), 20);
    EXPECT_NEAR(levelOf(samples, kSecondHz, end - 1, end), 16000, 800);
    EXPECT_NEAR(durationOf("v:0"), durationOf("a:0"), 0.040);
}

// A microphone beeps with each flash, another one of another rate 200 ms later, the loudspeakers
// 200 ms behind that; a pause lies between. Where pictures come late they show a flash too early:
// the sound isn't to blame for that.
TEST_F(MixedSound, LaysAllThatWasHeardBesideWhatWasSeen) {
    constexpr size_t kSets = 6;
    constexpr size_t kDevices = 3;
    constexpr int64_t kMs = 1'000'000;
    const std::vector<std::string> files = {session().file("first"), session().file("second"),
                                            session().file("third")};
    rig::PipeWireNode other;
    const auto first = session().startSource("first", {"--beep", files[0]}, node_);
    const auto second = session().startSource(
        "second", {"--beep", files[1], "--rate", "44100", "--channels", "1"}, other);
    const auto player = play({"--beep", files[2]});
    inputs_ = {{pathOf(node_)}, {pathOf(other), 3}, {pathOf(speakers_)}};
    const rig::GraphWatch watch;
    expectWhole(watch, [&] {
        std::atomic<int64_t> beepNs{INT64_MAX};
        control_->grabs = 0;
        started_ = false;
        start(std::make_unique<FlashingSource>(control_, beepNs, 300 * kMs), 64);
        recordUntil(30);
        for (size_t i = 0; i < kSets; ++i) {
            const int64_t at = monotonicNowNs() + 150 * kMs + static_cast<int64_t>(i) * 5'555'555;
            for (size_t device = 0; device < kDevices; ++device) {
                beepAt(files[device], at + static_cast<int64_t>(device) * 200 * kMs);
            }
            beepNs = at;
            EXPECT_TRUE(rig::waitUntil([&] { return monotonicNowNs() > at + 700 * kMs; }));
            if (i == kSets / 2) {
                recorder_.pause();
                std::this_thread::sleep_for(250ms);  // the length of the pause
                recorder_.resume();
            }
        }
        recorder_.stop();
        EXPECT_EQ(failure_, "");
        const std::vector<double> flashes = flashesOf(path());
        const std::vector<double> beeps = beepsOf(sound());
        std::ostringstream flaws;
        if (flashes.size() != kSets || beeps.size() != kDevices * kSets) {
            flaws << flashes.size() << " flashes, " << beeps.size() << " beeps; ";
            return flaws.str();
        }
        const auto worstLateMs = static_cast<double>(recorder_.statistics().worstLateMs);
        for (size_t i = 0; i < kSets; ++i) {
            const double* set = &beeps[kDevices * i];
            const double behind = set[0] - flashes[i];
            std::printf("%.1f ms behind the flash, then %.1f and %.1f ms apart\n", behind,
                        set[1] - set[0] - 200, set[2] - set[0] - 400);
            if (behind < -40 || behind > 40 + worstLateMs ||
                std::fabs(set[1] - set[0] - 200) > 10 || std::fabs(set[2] - set[0] - 400) > 10 ||
                std::fabs(set[2] - set[1] - 200) > 10) {
                flaws << "set " << i << ": " << behind << ", " << set[1] - set[0] << ", "
                      << set[2] - set[0] << "; ";
            }
        }
        std::printf("pictures were up to %.0f ms late\n", worstLateMs);
        return flaws.str();
    });
}

}  // namespace
}  // namespace pelora

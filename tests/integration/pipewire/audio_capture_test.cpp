#include <poll.h>
#include <time.h>
#include <cmath>
#include <sstream>
#include <tuple>

#include "base/clocks.h"
#include "pipewire/connection.h"
#include "pipewire_test.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

constexpr double kToneHz = 997;

// What a busy owner does between two reads. Not a wait for anything: the load itself.
void beBusyFor(std::chrono::milliseconds time) {
    std::this_thread::sleep_for(time);
}

// What is wrong: the tone is to be dominant in each channel, that of a device which has only one in
// both, and without a break. Empty when nothing is.
std::string flawsIn(const std::vector<int16_t>& samples, const PipeWireAudioCapture& capture) {
    std::ostringstream flaws;
    for (int channel = 0; channel < capture.channelCount(); ++channel) {
        const auto one = rig::channelOf(samples, capture.channelCount(), channel);
        const int peak = rig::peakOf(one);
        const double share = rig::shareOfTone(one, kToneHz, capture.sampleRate());
        const auto breaks = rig::breaksOfTone(one, kToneHz, capture.sampleRate());
        if (peak <= 1000 || share <= 0.99 || !breaks.empty()) {
            flaws << "channel " << channel << ": peak " << peak << ", share " << share;
            for (const size_t at : breaks) {
                flaws << ", break at " << at;
            }
            flaws << "; ";
        }
    }
    return flaws.str();
}

// Reads until the tone has arrived and is steady, so that what follows has no beginning in it: the
// graph changes its cycles to the length that a new listener asks for, with a jump.
void waitForTone(PipeWireAudioCapture& capture) {
    ASSERT_TRUE(rig::waitUntil([&] {
        const auto left = rig::channelOf(readSound(capture, 100), capture.channelCount(), 0);
        return rig::peakOf(left) > 1000 &&
               rig::breaksOfTone(left, kToneHz, capture.sampleRate()).empty();
    }));
    // A cushion, so that no read that follows comes too early on a busy machine.
    beBusyFor(60ms);
}

// Six channels are mixed into our two, and the sum of six loud ones would be clipped.
std::string amplitudeFor(int channels) {
    return channels > 2 ? "6000" : "16000";
}

class AudioCaptureOf : public PipeWireTest,
                       public testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(AudioCaptureOf, ASourceHoldsItsTone) {
    const auto [rate, channels] = GetParam();
    rig::PipeWireNode node;
    const auto source =
        session().startSource("microphone",
                              {"--rate", std::to_string(rate), "--channels",
                               std::to_string(channels), "--amplitude", amplitudeFor(channels)},
                              node);
    const rig::GraphWatch watch;
    PipeWireAudioCapture capture(pathOf(node));
    capture.start();
    EXPECT_EQ(capture.sampleRate(), 48000);
    EXPECT_EQ(capture.channelCount(), 2);
    waitForTone(capture);
    expectWhole(watch, [&] { return flawsIn(readSound(capture, 1000), capture); });
}

TEST_P(AudioCaptureOf, ASinksMonitorHoldsWhatIsPlayedIntoIt) {
    const auto [rate, channels] = GetParam();
    const char* positions[] = {"", "MONO", "FL FR", "", "", "", "FL FR FC LFE RL RR"};
    const rig::PipeWireNode sink = session().addNullSink("speakers", positions[channels]);
    const auto player = session().startTone(
        {"--into", sink.serial, "--name", "player", "--rate", std::to_string(rate), "--channels",
         std::to_string(channels), "--amplitude", amplitudeFor(channels)});
    const rig::GraphWatch watch;
    PipeWireAudioCapture capture(pathOf(sink));
    capture.start();
    waitForTone(capture);
    expectWhole(watch, [&] { return flawsIn(readSound(capture, 1000), capture); });
}

INSTANTIATE_TEST_SUITE_P(EveryFormat,
                         AudioCaptureOf,
                         testing::Combine(testing::Values(44100, 48000), testing::Values(1, 2, 6)),
                         [](const auto& chosen) {
                             return std::to_string(std::get<0>(chosen.param)) + "HzOf" +
                                    std::to_string(std::get<1>(chosen.param)) + "Channels";
                         });

class AudioCapture : public PipeWireTest {
  protected:
    void SetUp() override {
        PipeWireTest::SetUp();
        if (!IsSkipped()) {
            source_ = session().startSource("microphone", {}, node_);
        }
    }

    rig::PipeWireNode node_;
    std::unique_ptr<rig::ChildProcess> source_;
};

TEST_F(AudioCapture, LosesNothingWhileItsOwnerIsAwayFor150Milliseconds) {
    const rig::GraphWatch watch;
    PipeWireAudioCapture capture(pathOf(node_));
    capture.start();
    waitForTone(capture);
    expectWhole(watch, [&] {
        std::vector<int16_t> all;
        std::vector<int16_t> slice;
        for (int i = 0; i < 10; ++i) {
            beBusyFor(150ms);
            capture.readInterleavedS16(7200, slice);
            all.insert(all.end(), slice.begin(), slice.end());
        }
        return flawsIn(all, capture);
    });
}

TEST_F(AudioCapture, LosesNothingWhenItIsPumpedDuringALongAbsence) {
    const rig::GraphWatch watch;
    PipeWireAudioCapture capture(pathOf(node_));
    capture.start();
    waitForTone(capture);
    expectWhole(watch, [&] {
        for (int i = 0; i < 50; ++i) {
            beBusyFor(20ms);
            capture.pump();
        }
        return flawsIn(readSound(capture, 1000), capture);
    });
}

TEST_F(AudioCapture, GivesExactlyWhatIsAskedWithSilenceForWhatIsMissing) {
    PipeWireAudioCapture capture(pathOf(node_));
    capture.start();
    waitForTone(capture);
    std::vector<int16_t> slice;
    const auto before = std::chrono::steady_clock::now();
    capture.readInterleavedS16(480000, slice);
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(slice.size(), 960000u);
    EXPECT_LT(took, 5s);
    // It waited for 32 ms at most: nearly all of the ten seconds is silence, at the end.
    EXPECT_GT(rig::peakOf({slice.begin(), slice.begin() + 64}), 1000);
    EXPECT_GT(rig::longestSilence(slice), 480000u);
    EXPECT_EQ(slice.back(), 0);
}

TEST_F(AudioCapture, KnowsWhenWhatItTookInWasHeard) {
    PipeWireAudioCapture capture(pathOf(node_));
    EXPECT_EQ(capture.newestHeardNs(), 0);
    capture.start();
    waitForTone(capture);
    discard(capture);
    const int64_t firstNs = capture.newestHeardNs();
    int64_t frames = 0;
    // Looked at too late each time: what counts is the time of the graph's cycle.
    for (int i = 0; i < 10; ++i) {
        beBusyFor(50ms);
        capture.pump();
        frames += capture.availableFrames();
        capture.drop(capture.availableFrames());
        EXPECT_LE(capture.newestHeardNs(), monotonicNowNs());
    }
    const double tookMs = static_cast<double>(capture.newestHeardNs() - firstNs) / 1e6;
    EXPECT_GE(tookMs, 400);
    // Cycles that the graph missed apart, and a portion whose time was read a moment too early.
    EXPECT_NEAR(static_cast<double>(frames) / 48, tookMs, 45);
}

TEST_F(AudioCapture, DeliversTheRateThatItWasAskedFor) {
    const rig::GraphWatch watch;
    PipeWireAudioCapture capture(pathOf(node_));
    capture.askForRate(44100);
    capture.start();
    EXPECT_EQ(capture.sampleRate(), 44100);
    waitForTone(capture);
    expectWhole(watch, [&] { return flawsIn(readSound(capture, 500), capture); });
}

TEST_F(AudioCapture, AnnouncesWhatIsDelivered) {
    PipeWireAudioCapture capture(pathOf(node_));
    EXPECT_EQ(capture.eventDescriptor(), -1);
    capture.start();
    const auto delivered = [&] {
        pollfd polled = {capture.eventDescriptor(), POLLIN, 0};
        EXPECT_GE(poll(&polled, 1, 5000), 0);
        capture.pump();
        return capture.availableFrames() > 0;
    };
    for (int i = 0; i < 5; ++i) {
        discard(capture);
        ASSERT_TRUE(rig::waitUntil(delivered));
    }
}

TEST_F(AudioCapture, RefusesToReadNothing) {
    PipeWireAudioCapture capture(pathOf(node_));
    capture.start();
    std::vector<int16_t> slice;
    const std::string message =
        "PipeWireAudioCapture.readInterleavedS16 requires sampleCountPerChannel > 0";
    EXPECT_EQ(rig::messageOf([&] { capture.readInterleavedS16(0, slice); }), message);
    EXPECT_EQ(rig::messageOf([&] { capture.readInterleavedS16(-5, slice); }), message);
}

TEST_F(AudioCapture, RefusesASecondStartAndStartsAgainAfterStop) {
    PipeWireAudioCapture capture(pathOf(node_));
    capture.start();
    EXPECT_EQ(rig::messageOf([&] { capture.start(); }),
              "PipeWireAudioCapture.start called while already active");
    capture.stop();
    capture.stop();
    std::vector<int16_t> slice;
    EXPECT_EQ(rig::messageOf([&] { capture.readInterleavedS16(10, slice); }),
              "PipeWireAudioCapture.readInterleavedS16 called before start");
    const rig::GraphWatch watch;
    capture.start();
    waitForTone(capture);
    expectWhole(watch, [&] { return flawsIn(readSound(capture, 300), capture); });
}

// The device hums at 997 Hz, then changes to silence at a time that is known: what was gathered
// before a discard must not be heard after it.
TEST_F(AudioCapture, DiscardsWhatWasGatheredBefore) {
    PipeWireAudioCapture capture(pathOf(node_));
    capture.start();
    waitForTone(capture);
    source_->signal(SIGSTOP);
    beBusyFor(60ms);
    discard(capture);
    std::vector<int16_t> slice;
    capture.readInterleavedS16(4800, slice);
    source_->signal(SIGCONT);
    EXPECT_EQ(rig::peakOf(slice), 0);
}

TEST_F(AudioCapture, HearsOnlyTheChosenOneOfTwoDevices) {
    rig::PipeWireNode other;
    const auto second = session().startSource("other", {"--frequency", "3001"}, other);
    const rig::GraphWatch watch;
    PipeWireAudioCapture first(pathOf(node_));
    PipeWireAudioCapture capture(pathOf(other));
    first.start();
    capture.start();
    waitForTone(first);
    expectWhole(watch, [&] { return flawsIn(readSound(first, 600), first); });
    // Nobody emptied its queue for all that time: what is in it has a gap behind it.
    discard(capture);
    const auto heard = rig::channelOf(readSound(capture, 600), 2, 0);
    EXPECT_GT(rig::shareOfTone(heard, 3001, 48000), 0.9);
    EXPECT_LT(rig::shareOfTone(heard, kToneHz, 48000), 0.01);
}

TEST_F(AudioCapture, LeavesSilenceWhenTheDeviceGoesAndNeverHearsAnother) {
    PipeWireAudioCapture capture(pathOf(node_));
    capture.start();
    waitForTone(capture);
    source_.reset();
    session().waitUntilGone("microphone");
    std::vector<int16_t> slice;
    EXPECT_TRUE(rig::waitUntil([&] {
        capture.readInterleavedS16(1600, slice);
        return rig::peakOf(slice) == 0;
    }));
    rig::PipeWireNode other;
    const auto plugged = session().startSource("other", {}, other);
    EXPECT_EQ(rig::peakOf(readSound(capture, 500)), 0);
    EXPECT_FALSE(rig::PipeWireRegistry().hasLinkFrom(other.id));
}

// The ids of nodes that went are used again: another device under the same id is another device.
TEST_F(AudioCapture, LeavesSilenceWhenAnotherDeviceTakesTheSameId) {
    PipeWireAudioCapture capture(pathOf(node_));
    capture.start();
    waitForTone(capture);
    source_.reset();
    session().waitUntilGone("microphone");
    std::unique_ptr<rig::ChildProcess> plugged;
    bool reused = false;
    // Each of them takes one id, so that the next device gets another one.
    std::vector<std::unique_ptr<PipeWireConnection>> placeholders;
    for (int i = 0; i < 40 && !reused; ++i) {
        placeholders.push_back(std::make_unique<PipeWireConnection>(
            PipeWireConnectionTexts{}, [](uint32_t, const char*, const spa_dict*) {}));
        placeholders.back()->iterate(20);
        const std::string name = "other" + std::to_string(i);
        rig::PipeWireNode node;
        plugged = session().startSource(name, {}, node);
        reused = node.id == node_.id;
        if (!reused) {
            plugged.reset();
            session().waitUntilGone(name);
        }
    }
    if (!reused) {
        GTEST_SKIP() << "the daemon didn't use the id again";
    }
    readSound(capture, 300);
    EXPECT_EQ(rig::peakOf(readSound(capture, 1000)), 0);
}

TEST_F(AudioCapture, StaysWithTheLoudspeakersWhenAMicrophoneIsPlugged) {
    source_.reset();
    session().waitUntilGone("microphone");
    const rig::PipeWireNode sink = session().addNullSink("speakers", "FL FR");
    PipeWireAudioCapture capture(pathOf(sink));
    capture.start();
    rig::PipeWireNode plugged;
    const auto microphone = session().startSource("microphone", {}, plugged);
    EXPECT_EQ(rig::peakOf(readSound(capture, 3000)), 0);
    const auto player = session().startTone({"--into", sink.serial, "--frequency", "3001"});
    const auto heard = [&] { return rig::channelOf(readSound(capture, 500), 2, 0); };
    EXPECT_TRUE(rig::waitUntil([&] { return rig::shareOfTone(heard(), 3001, 48000) > 0.99; }));
    EXPECT_LT(rig::shareOfTone(heard(), kToneHz, 48000), 0.001);
}

}  // namespace
}  // namespace pelora

// A recorder with drawn pictures and a real PipeWire device: what the file's sound is worth.
#include "recording_with_sound.h"

#include <algorithm>
#include <thread>

namespace pelora {
namespace {

using namespace std::chrono_literals;

TEST_F(RecordingWithSound, HoldsTheToneDominantAndWithoutABreak) {
    const rig::GraphWatch watch;
    std::vector<int16_t> samples;
    expectWhole(watch, [&] {
        record(75);
        samples = sound();
        return textOf(flawsOf(samples));
    });
    ASSERT_GT(samples.size(), 2u * kRate);
    EXPECT_GT(rig::shareOfTone({samples.begin() + kRate / 2, samples.begin() + 2 * kRate}, kToneHz,
                               kRate),
              0.99);
    EXPECT_NEAR(durationOf("v:0"), durationOf("a:0"), 0.040);
}

TEST_F(RecordingWithSound, LosesNothingWhenPicturesAreUpTo150MillisecondsLate) {
    control_->onGrab = [](int grab) {
        std::this_thread::sleep_for(std::chrono::milliseconds(grab % 10 == 0 ? 150 : 5));
        return true;
    };
    const rig::GraphWatch watch;
    expectWhole(watch, [&] {
        record(75);
        return textOf(flawsOf(sound()));
    });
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
    // A cycle that the graph missed turns the phase: a part between two of them is enough.
    const auto samples = sound();
    ASSERT_GT(samples.size(), 3u * kRate / 2);
    double share = 0;
    for (size_t at = 0; at + kRate / 4 <= samples.size(); at += kRate / 4) {
        share = std::max(
            share, rig::shareOfTone({samples.begin() + static_cast<ptrdiff_t>(at),
                                     samples.begin() + static_cast<ptrdiff_t>(at) + kRate / 4},
                                    kToneHz, kRate));
    }
    EXPECT_GT(share, 0.99);
}

}  // namespace
}  // namespace pelora

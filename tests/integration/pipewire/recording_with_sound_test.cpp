// A recorder with drawn pictures and a real PipeWire device: what the file's sound is worth.
#include "recording_with_sound.h"

#include <signal.h>
#include <unistd.h>
#include <algorithm>
#include <thread>

#include "base/clocks.h"
#include "flash_and_beep.h"
#include "rig/process_facts.h"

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

// The recorder is never away from the device, however long the encoder takes.
TEST_F(RecordingWithSound, LosesNothingWhilePicturesAreLeftOutForAFrozenEncoder) {
    recorder_.setOverload(Overload::Skip);
    const rig::GraphWatch watch;
    expectWhole(watch, [&] {
        control_->grabs = 0;
        started_ = false;
        start();
        recordUntil(30);
        const pid_t writer = rig::writerOf(getpid());
        EXPECT_GT(writer, 0);
        kill(writer, SIGSTOP);
        EXPECT_TRUE(rig::waitUntil([&] { return recorder_.statistics().skippedPictures >= 60; }));
        kill(writer, SIGCONT);
        recordUntil(control_->grabs + 30);
        recorder_.stop();
        EXPECT_EQ(failure_, "");
        return textOf(flawsOf(sound()));
    });
    EXPECT_NEAR(durationOf("v:0"), durationOf("a:0"), 0.040);
    EXPECT_GT(durationOf("v:0"), 3.9);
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

// The socket of a daemon that died is readable for ever.
TEST_F(RecordingWithSound, IsNotKeptBusyByADaemonThatDied) {
    const auto processorMs = [] {
        timespec time{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
        return time.tv_sec * 1000 + time.tv_nsec / 1'000'000;
    };
    start();
    recordUntil(30);
    session().daemon().kill();
    const int killed = control_->grabs;
    recordUntil(killed + 30);
    const auto before = processorMs();
    recordUntil(killed + 60);
    EXPECT_LT(processorMs() - before, 400);  // of a second
    recorder_.stop();
    EXPECT_EQ(failure_, "");
    EXPECT_NEAR(durationOf("v:0"), durationOf("a:0"), 0.040);
}

TEST_F(RecordingWithSound, HearsAMicrophoneOfOneChannelOnBothSides) {
    source_.reset();
    session().waitUntilGone("microphone");
    source_ = session().startSource("microphone", {"--channels", "1"}, node_);
    record(45);
    const std::vector<float> all = rig::decodeAudio(path());
    for (int side = 0; side < 2; ++side) {
        std::vector<int16_t> one;
        for (size_t i = static_cast<size_t>(side); i < all.size(); i += 2) {
            one.push_back(static_cast<int16_t>(std::lround(all[i] * 32767)));
        }
        ASSERT_GT(one.size(), kRate);
        EXPECT_GT(rig::peakOf({one.begin() + kRate / 2, one.begin() + kRate}), 5000) << side;
    }
}

// A flash is seen half a picture late on average, and 33 ms at most; the sound lies so that it is
// equally far from both.
TEST_F(RecordingWithSound, LaysWhatWasHeardBesideWhatWasSeen) {
    constexpr int kBeeps = 12;
    const std::string beepFile = session().file("beep");
    rig::PipeWireNode beeper;
    const auto device = session().startSource("beeper", {"--beep", beepFile}, beeper);
    node_ = beeper;
    std::atomic<int64_t> beepNs{INT64_MAX};
    start(std::make_unique<FlashingSource>(control_, beepNs), 64);
    recordUntil(15);
    for (int i = 0; i < kBeeps; ++i) {
        const int64_t at = monotonicNowNs() + 150'000'000 + i * 2'777'777;
        beepAt(beepFile, at);
        beepNs = at;
        ASSERT_TRUE(rig::waitUntil([&] { return monotonicNowNs() > at + 300'000'000; }));
        if (i == kBeeps / 2) {
            recorder_.pause();
            std::this_thread::sleep_for(250ms);  // the length of the pause
            recorder_.resume();
        }
    }
    recorder_.stop();
    const std::vector<double> flashes = flashesOf(path());
    const std::vector<double> beeps = beepsOf(sound());
    ASSERT_EQ(flashes.size(), static_cast<size_t>(kBeeps));
    ASSERT_EQ(beeps.size(), flashes.size());
    // A picture that a busy machine takes late shows its flash in the place where it was due.
    const auto worstLateMs = static_cast<double>(recorder_.statistics().worstLateMs);
    double sum = 0;
    for (size_t i = 0; i < beeps.size(); ++i) {
        EXPECT_GE(beeps[i] - flashes[i], -40) << i;
        EXPECT_LE(beeps[i] - flashes[i], 40 + worstLateMs) << i;
        sum += beeps[i] - flashes[i];
    }
    EXPECT_GE(sum / kBeeps, -12);
    EXPECT_LE(sum / kBeeps, 12 + worstLateMs);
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

#include <algorithm>
#include <atomic>
#include <chrono>

#include "pipewire_test.h"
#include "rig/open_descriptors.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kTimedOut = "PipeWireAudioCapture timed out waiting for stream";

class AudioFailure : public PipeWireTest {};

TEST_F(AudioFailure, ADeviceThatDoesNotExistEndsInTheTimeOut) {
    rig::PipeWireNode node;
    const auto source = session().startSource("default-microphone", {}, node);
    PipeWireAudioCapture capture("pipewire-audio:4000000");
    const auto before = Clock::now();
    EXPECT_EQ(rig::messageOf([&] { capture.start(); }), kTimedOut);
    EXPECT_GE(Clock::now() - before, 4500ms);
}

TEST_F(AudioFailure, ADeviceThatAnswersAfterFourSecondsIsRecorded) {
    rig::PipeWireNode node;
    const auto source = session().startSource("late", {}, node);
    source->signal(SIGSTOP);
    std::thread waker([&] {
        std::this_thread::sleep_for(4s);
        source->signal(SIGCONT);
    });
    PipeWireAudioCapture capture(pathOf(node));
    const auto before = Clock::now();
    EXPECT_NO_THROW(capture.start());
    EXPECT_GE(Clock::now() - before, 3800ms);
    waker.join();
    std::vector<int16_t> slice;
    // Of a picture's length: a read waits no longer than that for sound.
    EXPECT_TRUE(rig::waitUntil([&] {
        capture.readInterleavedS16(960, slice);
        return rig::shareOfTone(rig::channelOf(slice, 2, 0), 997, 48000) > 0.9;
    }));
}

TEST_F(AudioFailure, ADeviceThatNeverStreamsEndsInTheTimeOut) {
    rig::PipeWireNode node;
    const auto source = session().startSource("mute", {}, node);
    source->signal(SIGSTOP);
    PipeWireAudioCapture capture(pathOf(node));
    EXPECT_EQ(rig::messageOf([&] { capture.start(); }), kTimedOut);
    source->signal(SIGCONT);
}

// Between the announcement of a device and the session manager's look at the stream.
TEST_F(AudioFailure, ADeviceThatVanishesBeforeItIsLinkedIsNotReplacedByTheDefault) {
    rig::PipeWireNode node;
    auto source = session().startSource("short-lived", {}, node);
    session().sessionManager().signal(SIGSTOP);
    PipeWireAudioCapture capture(pathOf(node));
    std::string failure;
    std::thread starter([&] { failure = rig::messageOf([&] { capture.start(); }); });
    EXPECT_TRUE(rig::waitUntil([&] {
        const auto nodes = session().nodes();
        return std::any_of(nodes.begin(), nodes.end(), [](const rig::PipeWireNode& each) {
            return each.mediaClass == "Stream/Input/Audio";
        });
    }));
    source.reset();
    session().waitUntilGone("short-lived");
    rig::PipeWireNode other;
    const auto plugged = session().startSource("other", {}, other);
    session().sessionManager().signal(SIGCONT);
    starter.join();
    EXPECT_NE(failure, "");
    EXPECT_FALSE(rig::PipeWireRegistry().hasLinkFrom(other.id));
}

TEST_F(AudioFailure, StartGivesUpAtOnceWhenItIsInterrupted) {
    std::atomic<bool> interrupted{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        interrupted = true;
    });
    PipeWireAudioCapture capture("pipewire-audio:4000000");
    const auto before = Clock::now();
    EXPECT_EQ(rig::messageOf([&] { capture.start(&interrupted); }),
              "PipeWireAudioCapture.start was interrupted");
    EXPECT_LT(Clock::now() - before, 3s);
    stopper.join();
}

TEST_F(AudioFailure, AnErrorOfTheRunningStreamIsRaisedByTheNextReadAndByEveryOneAfter) {
    rig::PipeWireNode node;
    const auto source = session().startSource("microphone", {}, node);
    PipeWireAudioCapture capture(pathOf(node));
    capture.start();
    readSound(capture, 150);
    rig::sendStreamError("Stream/Input/Audio", "something broke");
    const std::string message = "PipeWire audio stream error: something broke";
    std::string failure;
    EXPECT_TRUE(rig::waitUntil([&] {
        failure = rig::messageOf([&] { readSound(capture, 30); });
        return failure != "";
    }));
    EXPECT_EQ(failure, message);
    EXPECT_EQ(rig::messageOf([&] { readSound(capture, 30); }), message);
    capture.stop();
    EXPECT_EQ(rig::messageOf([&] { capture.start(); }), message);
}

TEST_F(AudioFailure, ADaemonThatDiesLeavesSilenceOrAnErrorButNoCrash) {
    rig::PipeWireNode node;
    const auto source = session().startSource("microphone", {}, node);
    PipeWireAudioCapture capture(pathOf(node));
    capture.start();
    readSound(capture, 150);
    session().daemon().kill();
    std::vector<int16_t> slice;
    EXPECT_TRUE(rig::waitUntil([&] {
        capture.readInterleavedS16(1600, slice);
        return rig::peakOf(slice) == 0;
    }));
    EXPECT_EQ(rig::peakOf(readSound(capture, 300)), 0);
}

TEST_F(AudioFailure, StartsThatFailLeakNeitherDescriptorsNorThreads) {
    rig::PipeWireNode node;
    const auto source = session().startSource("microphone", {}, node);
    const std::atomic<bool> interrupted{true};
    PipeWireAudioCapture capture("pipewire-audio:4000000");
    const auto failingStart = [&] { capture.start(&interrupted); };
    EXPECT_NE(rig::messageOf(failingStart), "");
    const size_t descriptors = rig::openDescriptors();
    const size_t threads = rig::runningThreads();
    for (int i = 0; i < 50; ++i) {
        EXPECT_NE(rig::messageOf(failingStart), "");
    }
    EXPECT_EQ(rig::openDescriptors(), descriptors);
    // A joined thread stays listed for a moment.
    EXPECT_TRUE(rig::waitUntil([threads] { return rig::runningThreads() <= threads; }));
}

TEST_F(AudioFailure, RecordingsThatEndLeakNeitherDescriptorsNorThreads) {
    rig::PipeWireNode node;
    const auto source = session().startSource("microphone", {}, node);
    const auto record = [&] {
        PipeWireAudioCapture capture(pathOf(node));
        capture.start();
        readSound(capture, 30);
    };
    record();
    const size_t descriptors = rig::openDescriptors();
    const size_t threads = rig::runningThreads();
    for (int i = 0; i < 20; ++i) {
        record();
    }
    EXPECT_EQ(rig::openDescriptors(), descriptors);
    EXPECT_EQ(rig::runningThreads(), threads);
}

class AudioFailureWithoutDaemon : public PipeWireTest {
  protected:
    AudioFailureWithoutDaemon() { options_.daemon = false; }
};

TEST_F(AudioFailureWithoutDaemon, StartNamesTheConnectionAndLeaksNothing) {
    PipeWireAudioCapture capture("pipewire-audio:30");
    const std::string message = "pw_context_connect failed for audio capture";
    EXPECT_EQ(rig::messageOf([&] { capture.start(); }), message);
    const size_t descriptors = rig::openDescriptors();
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(rig::messageOf([&] { capture.start(); }), message);
    }
    EXPECT_EQ(rig::openDescriptors(), descriptors);
}

class AudioFailureWithoutSessionManager : public PipeWireTest {
  protected:
    AudioFailureWithoutSessionManager() { options_.sessionManager = false; }
};

TEST_F(AudioFailureWithoutSessionManager, StartEndsInTheTimeOut) {
    rig::PipeWireNode node;
    const auto source = session().startSource("microphone", {}, node);
    PipeWireAudioCapture capture(pathOf(node));
    EXPECT_EQ(rig::messageOf([&] { capture.start(); }), kTimedOut);
}

}  // namespace
}  // namespace pelora

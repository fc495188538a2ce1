// What the tests against a private PipeWire share.
#pragma once

#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/pipewire_audio_capture.h"
#include "rig/expect_message.h"
#include "rig/graph_watch.h"
#include "rig/pipewire_registry.h"
#include "rig/pipewire_session.h"
#include "rig/tone_analysis.h"

namespace pelora {

// Starts the servers before each test; skips it where they aren't installed.
class PipeWireTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!rig::PipeWireSession::available()) {
            GTEST_SKIP() << "needs dbus-daemon, pipewire, wireplumber and pw-cli";
        }
        session_ = std::make_unique<rig::PipeWireSession>(options_);
    }

    rig::PipeWireSession& session() { return *session_; }

    rig::PipeWireSession::Options options_;

  private:
    std::unique_ptr<rig::PipeWireSession> session_;
};

inline std::string pathOf(const rig::PipeWireNode& node) {
    return "pipewire-audio:" + std::to_string(node.id);
}

// Reads for `milliseconds` of sound, in slices of 10 ms: a read waits for about 32 ms at most,
// which is always enough for a slice that is shorter than what PipeWire delivers at a time.
inline std::vector<int16_t> readSound(PipeWireAudioCapture& capture, int milliseconds) {
    std::vector<int16_t> all;
    std::vector<int16_t> slice;
    for (int i = 0; i < milliseconds / 10; ++i) {
        capture.readInterleavedS16(capture.sampleRate() / 100, slice);
        all.insert(all.end(), slice.begin(), slice.end());
    }
    return all;
}

// Forgets what was heard until now.
inline void discard(IAudioSource& source) {
    source.pump();
    source.drop(source.availableFrames());
}

// `listen` says what is wrong with what it heard, nothing when all is well. Where the graph itself
// missed cycles the sound is lost before it comes to us, and only then is there another listen.
inline void expectWhole(const rig::GraphWatch& watch, const std::function<std::string()>& listen) {
    using Clock = rig::GraphWatch::Clock;
    // What is heard first may have waited in the stream's queue.
    constexpr std::chrono::milliseconds kLongestQueue(700);
    constexpr int kMostListens = 15;
    for (int i = 1; i <= kMostListens; ++i) {
        const auto from = Clock::now() - kLongestQueue;
        const std::string flaws = listen();
        if (flaws.empty() || testing::Test::HasFatalFailure()) {
            return;
        }
        const int missed = watch.missedCycles(from, Clock::now());
        ASSERT_GT(missed, 0) << "broken, and the graph missed no cycle: " << flaws;
        std::printf("listen %d: the graph missed %d cycles; %s\n", i, missed, flaws.c_str());
    }
    FAIL() << "the graph missed cycles in each listen: this machine can't play a tone";
}

}  // namespace pelora

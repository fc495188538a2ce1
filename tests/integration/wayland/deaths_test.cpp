// Each program between the screen and the recorder dies in mid-recording, at random moments: one
// event says how it ended, nothing hangs, nothing leaks.
#include <gtest/gtest.h>
#include <unistd.h>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>

#include "base/clocks.h"
#include "rig/environment.h"
#include "rig/expect_message.h"
#include "rig/media_file.h"
#include "rig/open_descriptors.h"
#include "rig/portal_session.h"
#include "rig/recorded_events.h"
#include "rig/temporary_folder.h"
#include "rig/video_producer.h"
#include "wayland/wayland_backend.h"

namespace pelora {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Less than the five seconds for which a stream is waited for; a busy machine takes its time.
constexpr milliseconds kLongestWait{4500};
// Programs that aren't missed at once: the recording goes on, for this long at least.
constexpr milliseconds kStillRecording{300};

enum class Victim { kPipeWire, kSessionManager, kFrontend, kBackend, kProducer };
constexpr Victim kVictims[] = {Victim::kPipeWire, Victim::kSessionManager, Victim::kFrontend,
                               Victim::kBackend, Victim::kProducer};

SessionEnvironmentInfo portalEnvironment() {
    SessionEnvironmentInfo environment;
    environment.kind = SessionKind::WaylandPortal;
    environment.portalAvailable = true;
    environment.portalVersion = 1;
    return environment;
}

// Fails where a call takes longer than anybody waits.
template <typename Call>
void inTime(const char* what, Call call) {
    const auto before = Clock::now();
    call();
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - before);
    EXPECT_LT(took, kLongestWait) << what << " took " << took.count() << " ms";
}

// What the open descriptors are, for the message.
std::string descriptorNames() {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code gone;
        names += ' ' + std::filesystem::read_symlink(entry, gone).string();
    }
    return names;
}

// One desktop, one recording, one death.
class MortalDesktop {
  public:
    explicit MortalDesktop(const std::string& path) : path_(path) {
        portal_.backend().setAnswer({0, {{producer_->nodeId(), "{'source_type': <uint32 1>}"}}});
    }

    bool share() {
        std::atomic<bool> answered{false};
        std::string answer;
        backend_->reselectCaptureSourceAsync("monitor", [&](const std::string& error) {
            answer = error;
            answered = true;
        });
        return rig::waitUntil([&] { return answered.load(); }) && answer.empty();
    }
    // Records until the moment has come; for how long the file had been open by then.
    milliseconds recordFor(milliseconds time) {
        const auto moment = Clock::now() + time;
        backend_->startRecording(path_, 30, 4000);
        int sent = 0;
        rig::waitUntil(
            [&] {
                if (producer_->streaming() && Clock::now() < moment) {
                    const auto shade = static_cast<uint8_t>(sent * 8);
                    sent += producer_->send(rig::VideoBuffer::solid({shade, 80, 90}).at(sent, 1));
                }
                return Clock::now() >= moment;
            },
            time);
        const auto started = events_.started();
        return milliseconds(started.empty() ? 0 : pelora::wallClockNowMs() - started.front());
    }
    void kill(Victim victim) {
        switch (victim) {
            case Victim::kPipeWire:
                return portal_.pipeWire().daemon().kill();
            case Victim::kSessionManager:
                return portal_.pipeWire().sessionManager().kill();
            case Victim::kFrontend:
                return portal_.endFrontend();
            case Victim::kBackend:
                return portal_.endBackend();
            case Victim::kProducer:
                return producer_.reset();
        }
    }
    void expectOneEnd(bool fatal) {
        const auto failed = [&] { return !events_.failed().empty(); };
        EXPECT_EQ(rig::waitUntil(failed, fatal ? kLongestWait : kStillRecording), fatal)
            << testing::PrintToString(events_.failed());
        inTime("stopRecording", [&] {
            const std::string refusal = rig::messageOf([&] { backend_->stopRecording(); });
            EXPECT_EQ(refusal, fatal ? "ScreenRecorder.stop called while not recording" : "");
        });
        backend_->stopCursorTracking();
        inTime("the backend's end", [&] { backend_.reset(); });
        EXPECT_EQ(events_.failed().size() + events_.completed().size(), 1u)
            << testing::PrintToString(events_.failed());
    }
    bool started() const { return !events_.started().empty(); }

  private:
    const std::string path_;
    rig::PortalSession portal_;
    std::unique_ptr<rig::VideoProducer> producer_ = std::make_unique<rig::VideoProducer>(
        rig::VideoProducerOptions{"test-screen", 0, 320, 240, 0, 0, 8, true, false, {}});
    rig::RecordedEvents events_;
    std::unique_ptr<WaylandPortalBackend> backend_ =
        std::make_unique<WaylandPortalBackend>(portalEnvironment(), events_);
};

TEST(DeathsOfADesktop, EndEachRecordingOnceAndLeaveNothing) {
    if (!rig::PortalSession::available()) {
        GTEST_SKIP() << "needs dbus-daemon, pipewire, wireplumber and xdg-desktop-portal";
    }
    const auto seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // In memory, if it can be: a film's end waits for its disk, which others keep busy.
    std::optional<rig::ScopedVariable> memory;
    if (access("/dev/shm", W_OK) == 0) {
        memory.emplace("TMPDIR", "/dev/shm");
    }
    const rig::TemporaryFolder folder;
    memory.reset();
    std::optional<size_t> descriptors;
    std::optional<size_t> threads;
    int playable = 0;
    for (int i = 0; i < DEATHS; ++i) {
        const Victim victim = kVictims[i % std::size(kVictims)];
        const milliseconds moment(std::uniform_int_distribution<>(0, 700)(random));
        SCOPED_TRACE("recording " + std::to_string(i) + ", victim " +
                     std::to_string(static_cast<int>(victim)) + " after " +
                     std::to_string(moment.count()) + " ms");
        const std::string path = folder.file(std::to_string(i) + ".mp4");
        {
            MortalDesktop desktop(path);
            ASSERT_TRUE(desktop.share());
            const milliseconds recorded = desktop.recordFor(moment);
            desktop.kill(victim);
            desktop.expectOneEnd(victim == Victim::kPipeWire || victim == Victim::kProducer);
            // Ten pictures' time: a machine that is busy may be late for the first.
            if (recorded > milliseconds(333)) {
                EXPECT_FALSE(rig::decodeRgb24(path).empty());
                ++playable;
            }
        }
        // Each way once warms what stays: libraries' own descriptors and threads.
        if (i + 1 == std::size(kVictims)) {
            descriptors = rig::openDescriptors();
            threads = rig::runningThreads();
        } else if (descriptors) {
            EXPECT_TRUE(rig::waitUntil([&] { return rig::openDescriptors() <= *descriptors; }))
                << *descriptors << " before, " << rig::openDescriptors()
                << " now:" << descriptorNames();
            EXPECT_TRUE(rig::waitUntil([&] { return rig::runningThreads() <= *threads; }))
                << *threads << " before, " << rig::runningThreads() << " now";
        }
        if (HasFailure()) {
            return;
        }
    }
    std::cout << DEATHS << " recordings, " << playable << " with pictures\n";
}

}  // namespace
}  // namespace pelora

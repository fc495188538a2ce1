// How even the pointer's path of a Wayland recording is beside busy threads: a pointer that moves
// 60 times a second while 1280x720 is recorded at 30 frames a second.
//
//   wayland_pointer_bench [busy threads] [seconds]
//
// Prints how many positions were sent and how many are in the list, the longest gap between two of
// them, when they were sent and by the list's own times, and how late they stand there, for half of
// them, for 99 of 100 and for all, in milliseconds: a sender that is held up makes gaps too.
#include <sys/resource.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/clocks.h"
#include "rig/portal_session.h"
#include "rig/recorded_events.h"
#include "rig/temporary_folder.h"
#include "rig/video_producer.h"
#include "wayland/wayland_backend.h"

namespace {

using Clock = std::chrono::steady_clock;

// The sender is the compositor, which doesn't wait for the busy threads of others.
constexpr int kCompositorsNiceness = -15;

pelora::SessionEnvironmentInfo portalEnvironment() {
    pelora::SessionEnvironmentInfo environment;
    environment.kind = pelora::SessionKind::WaylandPortal;
    environment.portalAvailable = true;
    environment.portalVersion = 1;
    return environment;
}

double longestGap(const std::vector<double>& timesMs) {
    double longest = 0;
    for (size_t i = 1; i < timesMs.size(); ++i) {
        longest = std::max(longest, timesMs[i] - timesMs[i - 1]);
    }
    return longest;
}

// Those of this thread, and of what it starts from now on; refused to other users than root.
void giveTurnsBefore(int niceness) {
    setpriority(PRIO_PROCESS, 0, niceness);
}

void require(bool condition, const char* what) {
    if (!condition) {
        throw std::runtime_error(what);
    }
}

void measure(int busyThreads, int seconds) {
    rig::PortalSession portal;
    rig::VideoProducerOptions options;
    options.width = 1280;
    options.height = 720;
    giveTurnsBefore(kCompositorsNiceness);
    rig::VideoProducer producer(options);
    giveTurnsBefore(0);
    portal.backend().setAnswer({0, {{producer.nodeId(), "{'source_type': <uint32 1>}"}}});
    const rig::TemporaryFolder folder;
    rig::RecordedEvents events;
    pelora::WaylandPortalBackend backend(portalEnvironment(), events);
    std::atomic<bool> answered{false};
    backend.reselectCaptureSourceAsync("monitor", [&](const std::string&) { answered = true; });
    require(rig::waitUntil([&] { return answered.load(); }), "nobody answers");
    backend.startRecording(folder.file("pointer.mp4"), 30, 1280);
    require(rig::waitUntil([&] { return !events.started().empty(); }), "no start");

    std::atomic<bool> enough{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < busyThreads; ++i) {
        busy.emplace_back([&] {
            while (!enough) {
            }
        });
    }
    std::vector<double> sentMs;
    std::vector<double> sentAtMs;  // of the wall clock, by the position
    const auto begin = Clock::now();
    giveTurnsBefore(kCompositorsNiceness);
    for (auto due = begin; due < begin + std::chrono::seconds(seconds);
         due += std::chrono::microseconds(16667)) {
        std::this_thread::sleep_until(due);
        const int place = static_cast<int>(sentMs.size());
        rig::VideoBuffer buffer = place == 0 ? rig::VideoBuffer::solid({}).at(0, 0)
                                             : rig::VideoBuffer::cursorOnly(place, place);
        // The last moment before it goes; nothing is drawn, as that would take half of the time.
        buffer.draw = [&](uint8_t*, int) {
            sentAtMs.push_back(static_cast<double>(pelora::wallClockNowMs()));
            sentMs.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        };
        require(producer.send(buffer), "a position wasn't taken");
    }
    giveTurnsBefore(0);
    enough = true;
    for (std::thread& thread : busy) {
        thread.join();
    }
    backend.stopRecording();
    std::vector<double> seenMs;
    std::vector<double> lateMs = {0};
    for (const auto& sample : backend.stopCursorTracking().movement) {
        seenMs.push_back(sample.timestamp);
        lateMs.push_back(sample.timestamp - sentAtMs.at(static_cast<size_t>(sample.x)));
    }
    std::sort(lateMs.begin(), lateMs.end());
    std::printf(
        "pointer busy=%d sent=%zu sentgap=%.0f seen=%zu seengap=%.0f late50=%.0f late99=%.0f "
        "late100=%.0f\n",
        busyThreads, sentMs.size(), longestGap(sentMs), seenMs.size(), longestGap(seenMs),
        lateMs[lateMs.size() / 2], lateMs[lateMs.size() * 99 / 100], lateMs.back());
}

}  // namespace

int main(int argc, char** argv) {
    try {
        measure(argc > 1 ? std::atoi(argv[1]) : 4, argc > 2 ? std::atoi(argv[2]) : 5);
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}

// What a recording of monitor 0 of $DISPLAY with a private PipeWire's tone loses on a machine that
// has no time for it:
//
//   overload late|skip FPS SECONDS BUSY [PRESET]   beside BUSY processes that never rest
//
// Prints the film's length beside life's, what became of the pictures, and the breaks of the tone,
// in seconds of the film, beside the cycles that PipeWire's graph itself missed.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "recording/screen_recorder.h"
#include "rig/child_process.h"
#include "rig/graph_watch.h"
#include "rig/media_file.h"
#include "rig/pipewire_session.h"
#include "x11/monitor_frame_source.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kToneHz = 997;  // tone_source's own
constexpr int kRate = 48000;
constexpr double kAmplitude = 0.5;

double secondsOf(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Where the tone is weak or jumps in phase, in windows of 5 ms; the first and last 100 ms don't
// count.
std::vector<double> breaksOf(const std::vector<float>& stereo) {
    constexpr size_t kWindow = kRate / 200;
    constexpr size_t kEdge = kRate / 10;
    const double step = 2 * std::numbers::pi * kToneHz / kRate;
    const size_t count = stereo.size() / 2;
    std::vector<double> breaks;
    double lastPhase = 0;
    for (size_t start = kEdge; start + kWindow + kEdge <= count; start += kWindow) {
        double real = 0;
        double imaginary = 0;
        for (size_t i = start; i < start + kWindow; ++i) {
            real += stereo[2 * i] * std::cos(step * static_cast<double>(i));
            imaginary -= stereo[2 * i] * std::sin(step * static_cast<double>(i));
        }
        const double phase = std::atan2(imaginary, real);
        const double jump = std::remainder(phase - lastPhase, 2 * std::numbers::pi);
        if (2 * std::hypot(real, imaginary) / kWindow < 0.8 * kAmplitude ||
            (start > kEdge && std::fabs(jump) > 0.2)) {
            breaks.push_back(static_cast<double>(start) / kRate);
        }
        lastPhase = phase;
    }
    return breaks;
}

double lengthOf(const std::string& path, const char* stream) {
    const auto lines = rig::probe(path, stream, "stream=duration");
    return lines.empty() ? 0 : std::stod(lines.front());
}

double longestShown(const std::string& path) {
    double longest = 0;
    double last = 0;
    for (const std::string& line : rig::probe(path, "v:0", "packet=pts_time")) {
        longest = std::max(longest, std::stod(line) - last);
        last = std::stod(line);
    }
    return longest;
}

int run(bool skip, int fps, int seconds, int busy, const std::string& preset) {
    rig::PipeWireSession session;
    rig::PipeWireNode node;
    const auto tone = session.startSource("microphone", {}, node);
    const rig::GraphWatch watch;
    const std::string path = session.file("overload.mp4");
    std::atomic<bool> started{false};
    std::atomic<bool> failed{false};
    Clock::time_point startedAt;
    pelora::ScreenRecorder recorder;
    auto source = std::make_unique<pelora::X11MonitorFrameSource>("x11-monitor:0");
    const int width = source->nativeResolution().first;
    recorder.setFrameSource(std::move(source));
    recorder.setAudioDevicePath("pipewire-audio:" + std::to_string(node.id));
    recorder.setEncoderOptions({preset, 23});
    recorder.setOverload(skip ? pelora::Overload::Skip : pelora::Overload::Late);
    recorder.setStartedHandler([&](int64_t) {
        startedAt = Clock::now();
        started = true;
    });
    recorder.setFailedHandler([&](const std::string& message) {
        std::fprintf(stderr, "overload: %s\n", message.c_str());
        failed = true;
    });
    std::vector<std::unique_ptr<rig::ChildProcess>> others;
    for (int i = 0; i < busy; ++i) {
        others.push_back(std::make_unique<rig::ChildProcess>(
            std::vector<std::string>{"sh", "-c", "while :; do :; done"}));
    }
    recorder.start(path, fps, width);
    while (!started && !failed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    if (failed) {
        return 1;
    }
    const Clock::time_point stoppedAt = Clock::now();
    const double life = secondsOf(stoppedAt - startedAt);
    recorder.stop();
    const double stopping = secondsOf(Clock::now() - stoppedAt);
    const pelora::RecordingStatistics result = recorder.statistics();
    const int missed = watch.missedCycles(startedAt, stoppedAt);
    others.clear();
    const double film = lengthOf(path, "v:0");
    const std::vector<double> breaks = breaksOf(rig::decodeAudio(path));
    std::printf(
        "%s life=%.3f film=%.3f off=%+.2f%% sound=%.3f pictures=%lld skipped=%lld longest=%.3f "
        "late=%lld dropped_ms=%lld breaks=%zu graph_missed=%d stopping=%.1f\n",
        skip ? "skip" : "late", life, film, 100 * (film - life) / life, lengthOf(path, "a:0"),
        static_cast<long long>(result.pictures), static_cast<long long>(result.skippedPictures),
        longestShown(path), static_cast<long long>(result.latePictures),
        static_cast<long long>(result.soundDroppedMs), breaks.size(), missed, stopping);
    for (const double at : breaks) {
        std::printf("  break at %.3f s\n", at);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc < 5 || (mode != "late" && mode != "skip")) {
        std::fputs("usage: overload late|skip FPS SECONDS BUSY [PRESET]\n", stderr);
        return 2;
    }
    return run(mode == "skip", std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
               argc > 5 ? argv[5] : "medium");
}

// How evenly and how punctually pictures are taken, by the recorder's own clock.
//
//   pacing late SECONDS [BUSY]     without sound, 30 a second: milliseconds from due to taken,
//   beside
//                                  BUSY threads that never rest; then the same of a loop that
//                                  yields until its moment
//   pacing resume PAUSES           without sound, 30 a second: milliseconds by which the first
//                                  picture after a pause is later than one interval
//   pacing sound FPS QUANTUM SECONDS   beside a microphone whose graph runs in steps of QUANTUM
//                                  frames: the time between two pictures
//
// The pictures are small: what is late isn't late by encoding.
#include <sched.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clocks.h"
#include "recording/screen_recorder.h"
#include "rig/child_process.h"
#include "rig/fake_frame_source.h"
#include "rig/pipewire_session.h"
#include "rig/temporary_folder.h"

namespace {

constexpr int kLateFps = 30;
constexpr int64_t kIntervalNs = 33'000'000;  // 1000 / 30 whole milliseconds

class TimedSource : public rig::FakeFrameSource {
  public:
    explicit TimedSource(std::vector<int64_t>& grabsNs)
        : FakeFrameSource(std::make_shared<rig::FakeSourceControl>()), grabsNs_(grabsNs) {}
    bool grabRgbFrame(std::vector<uint8_t>& rgb, int& width, int& height, int& stride) override {
        grabsNs_.push_back(pelora::monotonicNowNs());
        return FakeFrameSource::grabRgbFrame(rgb, width, height, stride);
    }

  private:
    std::vector<int64_t>& grabsNs_;  // Must outlive this.
};

// Threads that never rest.
class BusyThreads {
  public:
    explicit BusyThreads(int count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this] {
                while (!over_) {
                }
            });
        }
    }
    ~BusyThreads() {
        over_ = true;
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    BusyThreads(const BusyThreads&) = delete;
    BusyThreads& operator=(const BusyThreads&) = delete;

  private:
    std::atomic<bool> over_{false};
    std::vector<std::thread> threads_;
};

std::vector<int64_t> record(const std::string& device, int fps, int seconds) {
    const rig::TemporaryFolder folder;
    std::vector<int64_t> grabsNs;
    grabsNs.reserve(static_cast<size_t>(fps) * static_cast<size_t>(seconds + 5) * 2);
    std::atomic<bool> started{false};
    std::atomic<bool> failed{false};
    pelora::ScreenRecorder recorder;
    recorder.setFrameSource(std::make_unique<TimedSource>(grabsNs));
    recorder.setAudioDevicePath(device);
    recorder.setStartedHandler([&](int64_t) { started = true; });
    recorder.setFailedHandler([&](const std::string& message) {
        std::fprintf(stderr, "pacing: %s\n", message.c_str());
        failed = true;
    });
    recorder.start(folder.file("out.mp4"), fps, 64);
    while (!started && !failed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    if (!failed) {
        recorder.stop();
    }
    return grabsNs;
}

void printLateness(const char* name, const std::vector<int64_t>& takenNs) {
    std::vector<double> late;
    for (size_t i = 0; i < takenNs.size(); ++i) {
        late.push_back(
            static_cast<double>(takenNs[i] - takenNs[0] - static_cast<int64_t>(i) * kIntervalNs) /
            1e6);
    }
    std::sort(late.begin(), late.end());
    const auto at = [&](double share) {
        return late.at(static_cast<size_t>(share * static_cast<double>(late.size() - 1)));
    };
    // The first was late itself, if only a little.
    std::printf("%s p50=%.3f p90=%.3f p99=%.3f worst=%.3f pictures=%zu\n", name,
                at(0.5) - late.front(), at(0.9) - late.front(), at(0.99) - late.front(),
                late.back() - late.front(), late.size());
}

std::vector<int64_t> yieldAllTheTime(int seconds) {
    std::vector<int64_t> takenNs;
    std::thread([&] {
        int64_t dueNs = pelora::monotonicNowNs();
        const int64_t endNs = dueNs + int64_t{seconds} * 1'000'000'000;
        for (; dueNs < endNs; dueNs += kIntervalNs) {
            while (pelora::monotonicNowNs() < dueNs) {
                sched_yield();
            }
            takenNs.push_back(pelora::monotonicNowNs());
        }
    }).join();
    return takenNs;
}

int late(int seconds, int busy) {
    const BusyThreads others(busy);
    printLateness("recorder", record("", kLateFps, seconds));
    printLateness("yielding", yieldAllTheTime(seconds));
    return 0;
}

int afterPauses(int pauses) {
    const rig::TemporaryFolder folder;
    std::vector<int64_t> grabsNs;
    grabsNs.reserve(100'000);
    std::atomic<bool> started{false};
    pelora::ScreenRecorder recorder;
    recorder.setFrameSource(std::make_unique<TimedSource>(grabsNs));
    recorder.setStartedHandler([&](int64_t) { started = true; });
    recorder.start(folder.file("out.mp4"), kLateFps, 64);
    while (!started) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<int64_t> resumedNs;
    for (int i = 0; i < pauses; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        recorder.pause();
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + i % 33));
        resumedNs.push_back(pelora::monotonicNowNs());
        recorder.resume();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    recorder.stop();
    std::vector<double> late;
    for (const int64_t resumed : resumedNs) {
        const auto first = std::upper_bound(grabsNs.begin(), grabsNs.end(), resumed);
        late.push_back(static_cast<double>(*first - resumed - kIntervalNs) / 1e6);
    }
    std::sort(late.begin(), late.end());
    std::printf("resume p50=%.3f p99=%.3f worst=%.3f pauses=%zu\n", late.at(late.size() / 2),
                late.at(late.size() * 99 / 100), late.back(), late.size());
    return 0;
}

int besideSound(int fps, const std::string& quantum, int seconds) {
    rig::PipeWireSession session;
    rig::PipeWireNode node;
    const auto tone = session.startSource("microphone", {}, node);
    rig::ChildProcess({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", quantum})
        .wait(std::chrono::seconds(10));
    const std::vector<int64_t> takenNs =
        record("pipewire-audio:" + std::to_string(node.id), fps, seconds);
    std::vector<double> gaps;
    // The first second aside: encoder and graph warm up.
    for (size_t i = static_cast<size_t>(fps) + 1; i < takenNs.size(); ++i) {
        gaps.push_back(static_cast<double>(takenNs[i] - takenNs[i - 1]) / 1e6);
    }
    double sum = 0;
    double squares = 0;
    for (const double gap : gaps) {
        sum += gap;
        squares += gap * gap;
    }
    const auto count = static_cast<double>(gaps.size());
    const double mean = sum / count;
    const auto [least, most] = std::minmax_element(gaps.begin(), gaps.end());
    std::printf("sound fps=%d quantum=%s mean=%.3f sd=%.3f least=%.2f most=%.2f\n", fps,
                quantum.c_str(), mean, std::sqrt(squares / count - mean * mean), *least, *most);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "late" && argc > 2) {
        return late(std::atoi(argv[2]), argc > 3 ? std::atoi(argv[3]) : 0);
    }
    if (mode == "sound" && argc > 4) {
        return besideSound(std::atoi(argv[2]), argv[3], std::atoi(argv[4]));
    }
    if (mode == "resume" && argc > 2) {
        return afterPauses(std::atoi(argv[2]));
    }
    std::fputs("usage: pacing late SECONDS [BUSY] | resume PAUSES | sound FPS QUANTUM SECONDS\n",
               stderr);
    return 2;
}

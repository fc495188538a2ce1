// The recorder's own figures, taken in the process that records monitor 0 of $DISPLAY:
//   recorder_bench latency FILE ROUNDS   milliseconds from start() to the started handler
//   recorder_bench memory FILE SECONDS [FPS]   resident memory after 30 seconds and at the end
//   recorder_bench record FILE SECONDS FPS   nothing else: for what it costs from outside
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "recording/screen_recorder.h"
#include "x11/monitor_frame_source.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWarmUpSeconds = 30;
constexpr std::chrono::seconds kStartTimeout(10);

// A recorder whose start can be waited for.
class WatchedRecorder {
  public:
    WatchedRecorder() {
        recorder_.setStartedHandler([this](int64_t) { note(&WatchedRecorder::started_); });
        recorder_.setCompleteHandler([](const std::string&) {});
        recorder_.setFailedHandler([this](const std::string& message) {
            std::fprintf(stderr, "recorder_bench: %s\n", message.c_str());
            note(&WatchedRecorder::failed_);
        });
    }

    // Returns the milliseconds until the started handler ran.
    double start(const std::string& path, int fps) {
        const Clock::time_point begin = Clock::now();
        auto source = std::make_unique<pelora::X11MonitorFrameSource>("x11-monitor:0");
        const int width = source->nativeResolution().first;
        recorder_.setFrameSource(std::move(source));
        started_ = false;
        recorder_.start(path, fps, width);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, kStartTimeout, [this] { return started_ || failed_; });
        if (!started_ || failed_) {
            throw std::runtime_error("the recording didn't start");
        }
        return std::chrono::duration<double, std::milli>(startedAt_ - begin).count();
    }
    void stop() { recorder_.stop(); }

  private:
    void note(bool WatchedRecorder::*what) {
        const std::lock_guard<std::mutex> lock(mutex_);
        this->*what = true;
        startedAt_ = Clock::now();
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool failed_ = false;
    Clock::time_point startedAt_;
    pelora::ScreenRecorder recorder_;  // last: its thread ends before the rest goes
};

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long total = 0;
    long resident = 0;
    statm >> total >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576;
}

int measureLatency(const std::string& path, int rounds) {
    std::vector<double> latencies;
    for (int round = 0; round < rounds; ++round) {
        WatchedRecorder recorder;
        latencies.push_back(recorder.start(path, 30));
        recorder.stop();
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("started_ms_median=%.1f started_ms_worst=%.1f\n", latencies[latencies.size() / 2],
                latencies.back());
    return 0;
}

int measureMemory(const std::string& path, int seconds, int fps) {
    WatchedRecorder recorder;
    recorder.start(path, fps);
    const Clock::time_point begin = Clock::now();
    std::this_thread::sleep_until(begin + std::chrono::seconds(kWarmUpSeconds));
    const double early = residentMiB();
    std::this_thread::sleep_until(begin + std::chrono::seconds(seconds));
    const double late = residentMiB();
    recorder.stop();
    std::printf("rss_mib_30s=%.1f rss_mib_%ds=%.1f growth_mib=%.1f\n", early, seconds, late,
                late - early);
    return 0;
}

int record(const std::string& path, int seconds, int fps) {
    WatchedRecorder recorder;
    recorder.start(path, fps);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    recorder.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const int number = argc > 3 ? std::atoi(argv[3]) : 0;
    try {
        if (mode == "latency" && number > 0) {
            return measureLatency(argv[2], number);
        }
        if (mode == "record" && number > 0 && argc > 4) {
            return record(argv[2], number, std::atoi(argv[4]));
        }
        if (mode == "memory" && number > kWarmUpSeconds) {
            return measureMemory(argv[2], number, argc > 4 ? std::atoi(argv[4]) : 30);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "recorder_bench: %s\n", error.what());
        return 1;
    }
    std::fputs(
        "usage: recorder_bench latency FILE ROUNDS | memory FILE SECONDS [FPS] | "
        "record FILE SECONDS FPS\n",
        stderr);
    return 2;
}

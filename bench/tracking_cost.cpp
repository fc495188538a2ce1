// What reading keys and clicks costs a recording:
//   tracking_cost [ROUNDS [SECONDS]]
// Encodes 1280x720 pictures, alternately without and with a keyboard and a click tracker that read
// 12 devices (named pipes, as idle as a keyboard that nobody touches). Two figures each way,
// medians of the rounds: the rate that a recording at 30 frames a second keeps, and the processor
// time of everything but the polling threads for one frame.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "input/evdev_click_tracker.h"
#include "input/keyboard_tracker.h"
#include "recording/mp4_muxer.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 30;
constexpr int kDevices = 12;

// A folder of pipes that never send anything.
class IdleDevices {
  public:
    IdleDevices() {
        char pattern[] = "/tmp/tracking-cost-XXXXXX";
        folder_ = mkdtemp(pattern);
        for (int number = 0; number < kDevices; ++number) {
            const std::string path = folder_ + "/event" + std::to_string(number);
            mkfifo(path.c_str(), 0600);
            pipes_.emplace_back(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        }
    }
    ~IdleDevices() { fs::remove_all(folder_); }
    IdleDevices(const IdleDevices&) = delete;
    IdleDevices& operator=(const IdleDevices&) = delete;

    pelora::EvdevDevices devices() const {
        return {folder_, [](int) { return true; }};
    }
    std::string file(const std::string& name) const { return folder_ + "/" + name; }

  private:
    std::string folder_;
    std::vector<pelora::UniqueFd> pipes_;
};

double secondsOf(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
}

// Of the whole process, with the threads that have ended.
double processSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
}

// Of the threads of the idle class: the ones that poll.
double pollingSeconds() {
    double seconds = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        if (sched_getscheduler(std::stoi(task.path().filename())) != SCHED_IDLE) {
            continue;
        }
        if (FILE* file = std::fopen((task.path() / "schedstat").c_str(), "re")) {
            unsigned long long nanoseconds = 0;
            if (std::fscanf(file, "%llu", &nanoseconds) == 1) {
                seconds += static_cast<double>(nanoseconds) * 1e-9;
            }
            std::fclose(file);
        }
    }
    return seconds;
}

// Stripes that wander, so that the encoder has something to do.
std::vector<std::vector<uint8_t>> pictures() {
    std::vector<std::vector<uint8_t>> all(8, std::vector<uint8_t>(kWidth * kHeight * 3));
    for (size_t number = 0; number < all.size(); ++number) {
        for (size_t at = 0; at < all[number].size(); ++at) {
            const size_t x = at / 3 % kWidth;
            const size_t y = at / 3 / kWidth;
            all[number][at] = static_cast<uint8_t>((x + number * 6) * (at % 3 + 1) ^ y);
        }
    }
    return all;
}

struct Figures {
    double framesPerSecond = 0;
    double cpuMsPerFrame = 0;
};

// A recording's encoding: naps until the next frame is due, so that only work is counted.
Figures record(const std::vector<std::vector<uint8_t>>& frames,
               const std::string& path,
               double length) {
    pelora::Mp4Muxer muxer;
    muxer.open(path, kWidth, kHeight, kFps, 0, 0);
    const double cpuBefore = processSeconds() - pollingSeconds();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(length);
    auto due = start;
    size_t count = 0;
    for (; Clock::now() < end; ++count) {
        while (Clock::now() < due) {
            usleep(200);
        }
        muxer.writeVideoFrameRgb24(frames[count % frames.size()].data(), kWidth * 3);
        due = std::max(due + std::chrono::microseconds(1'000'000 / kFps), Clock::now());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    muxer.close();
    const double cpu = processSeconds() - pollingSeconds() - cpuBefore;
    return {static_cast<double>(count) / seconds, cpu * 1000 / static_cast<double>(count)};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Series {
    std::vector<double> rates;
    std::vector<double> costs;

    void add(const Figures& figures) {
        rates.push_back(figures.framesPerSecond);
        costs.push_back(figures.cpuMsPerFrame);
    }
    void print(const char* name) const {
        std::printf("%-16s %7.2f frames/s %8.2f ms of processor a frame\n", name, median(rates),
                    median(costs));
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const double length = argc > 2 ? std::atof(argv[2]) : 5;
    const IdleDevices idle;
    const auto frames = pictures();
    Series without;
    Series with;
    for (int round = 0; round < rounds; ++round) {
        without.add(record(frames, idle.file("without.mp4"), length));
        pelora::LinuxKeyboardTracker keys(idle.devices());
        pelora::LinuxEvdevClickTracker clicks(idle.devices());
        keys.start();
        clicks.start();
        with.add(record(frames, idle.file("with.mp4"), length));
        keys.stop();
        clicks.stop();
    }
    without.print("without tracking");
    with.print("with tracking");
    std::printf("rate %+.1f %%, processor time a frame %+.1f %%\n",
                (median(with.rates) / median(without.rates) - 1) * 100,
                (median(with.costs) / median(without.costs) - 1) * 100);
    return 0;
}

// What reading keys and clicks costs a recording of monitor 0 of $DISPLAY:
//   tracking_cost [ROUNDS [SECONDS]]      (bench/tracking_cost.sh gives it a moving screen)
// The real recorder at 30 frames a second, alternately without and with a keyboard and a click
// tracker that read 12 devices (named pipes, as idle as a keyboard that nobody touches). Medians of
// the rounds, each way: the rate that the recording keeps, and the processor time of one frame:
//   capture   the capture thread, from the grab until the frame is with the encoder; what it spins
//             until the next frame is due isn't counted, as that fills whatever time is left
//   encoder   all threads that the encoder started
// The polling threads aren't part of it: they are told by their scheduling class.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "input/evdev_click_tracker.h"
#include "input/keyboard_tracker.h"
#include "recording/screen_recorder.h"
#include "x11/monitor_frame_source.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kFps = 30;
constexpr int kDevices = 12;
// The encoder's queue of frames fills, its threads start.
constexpr int kWarmUpFrames = 60;
constexpr std::chrono::seconds kPatience(60);

// A folder of pipes that never send anything.
class IdleDevices {
  public:
    IdleDevices() {
        folder_ = (fs::temp_directory_path() / "tracking-cost-XXXXXX").string();
        if (mkdtemp(folder_.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed for " + folder_);
        }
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

double ownThreadSeconds() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

// By the scheduler's own account, to the nanosecond.
double threadSeconds(const fs::path& task) {
    unsigned long long nanoseconds = 0;
    if (FILE* file = std::fopen((task / "schedstat").c_str(), "re")) {
        if (std::fscanf(file, "%llu", &nanoseconds) != 1) {
            nanoseconds = 0;
        }
        std::fclose(file);
    }
    return static_cast<double>(nanoseconds) * 1e-9;
}

bool polls(pid_t thread) {
    return sched_getscheduler(thread) == SCHED_IDLE;
}

// Of all threads but the main one, the caller and the ones that poll.
double encoderSeconds() {
    double seconds = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        const pid_t thread = std::stoi(task.path().filename());
        if (thread != getpid() && thread != gettid() && !polls(thread)) {
            seconds += threadSeconds(task.path());
        }
    }
    return seconds;
}

size_t pollingThreadCount() {
    size_t count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        count += polls(std::stoi(task.path().filename())) ? 1 : 0;
    }
    return count;
}

struct Figures {
    double framesPerSecond = 0;
    double captureMsPerFrame = 0;
    double encoderMsPerFrame = 0;
};

// The monitor, with a stopwatch: all but the last function run on the capture thread.
class TimedMonitor : public pelora::X11MonitorFrameSource {
  public:
    TimedMonitor(int frames, std::function<void(const Figures&)> done)
        : X11MonitorFrameSource("x11-monitor:0"), frames_(frames), done_(std::move(done)) {}

    bool grabRgbFrame(std::vector<uint8_t>& rgb, int& width, int& height, int& stride) override {
        endFrame();
        if (grabbed_ == kWarmUpFrames) {
            startedAt_ = Clock::now();
            encoderAtStart_ = encoderSeconds();
            captureSeconds_ = 0;
        } else if (grabbed_ == kWarmUpFrames + frames_) {
            report();
        }
        ++grabbed_;
        frameBegan_ = ownThreadSeconds();
        return X11MonitorFrameSource::grabRgbFrame(rgb, width, height, stride);
    }

  private:
    void endFrame() {
        if (frameBegan_ >= 0) {
            captureSeconds_ += ownThreadSeconds() - frameBegan_;
            frameBegan_ = -1;
        }
    }
    void report() {
        const double seconds = std::chrono::duration<double>(Clock::now() - startedAt_).count();
        done_({frames_ / seconds, captureSeconds_ * 1000 / frames_,
               (encoderSeconds() - encoderAtStart_) * 1000 / frames_});
    }

    const int frames_;
    const std::function<void(const Figures&)> done_;
    int grabbed_ = 0;
    double frameBegan_ = -1;
    double captureSeconds_ = 0;
    double encoderAtStart_ = 0;
    Clock::time_point startedAt_;
};

Figures record(const std::string& path, int frames) {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::string failure;
    Figures figures;
    pelora::ScreenRecorder recorder;
    recorder.setFailedHandler([&](const std::string& message) {
        const std::lock_guard<std::mutex> lock(mutex);
        failure = message;
        changed.notify_all();
    });
    auto source = std::make_unique<TimedMonitor>(frames, [&](const Figures& seen) {
        const std::lock_guard<std::mutex> lock(mutex);
        figures = seen;
        done = true;
        changed.notify_all();
    });
    const int width = source->nativeResolution().first;
    recorder.setFrameSource(std::move(source));
    recorder.start(path, kFps, width);
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, kPatience + std::chrono::seconds(frames / kFps),
                         [&] { return done || !failure.empty(); });
        if (!done) {
            throw std::runtime_error(failure.empty() ? "the recording is too slow" : failure);
        }
    }
    recorder.stop();
    return figures;
}

Figures recordWithTrackers(const IdleDevices& idle, const std::string& path, int frames) {
    pelora::LinuxKeyboardTracker keys(idle.devices());
    pelora::LinuxEvdevClickTracker clicks(idle.devices());
    keys.start();
    clicks.start();
    const Figures figures = record(path, frames);
    // A reader thread each, and a thread a device each.
    if (pollingThreadCount() != 2 * (kDevices + 1)) {
        throw std::runtime_error("the devices aren't read in the lowest scheduling class");
    }
    keys.stop();
    clicks.stop();
    return figures;
}

struct Series {
    std::vector<Figures> rounds;

    double median(double (*of)(const Figures&)) const {
        std::vector<double> values;
        for (const Figures& round : rounds) {
            values.push_back(of(round));
        }
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
    double rate() const {
        return median([](const Figures& round) { return round.framesPerSecond; });
    }
    double cost() const {
        return median(
            [](const Figures& round) { return round.captureMsPerFrame + round.encoderMsPerFrame; });
    }
    void print(const char* name) const {
        std::printf(
            "%-16s %6.2f frames/s, %.2f ms of processor a frame (capture %.2f, encoder %.2f); "
            "runs:",
            name, rate(), cost(),
            median([](const Figures& round) { return round.captureMsPerFrame; }),
            median([](const Figures& round) { return round.encoderMsPerFrame; }));
        for (const Figures& round : rounds) {
            std::printf(" %.2f", round.captureMsPerFrame + round.encoderMsPerFrame);
        }
        std::printf("\n");
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const int frames = kFps * (argc > 2 ? std::atoi(argv[2]) : 10);
    try {
        const IdleDevices idle;
        const std::string path = idle.file("recording.mp4");
        Series without;
        Series with;
        for (int round = 0; round < rounds; ++round) {
            // Each goes first every other time: what drifts on the machine hits both alike.
            if (round % 2 == 0) {
                without.rounds.push_back(record(path, frames));
            }
            with.rounds.push_back(recordWithTrackers(idle, path, frames));
            if (round % 2 == 1) {
                without.rounds.push_back(record(path, frames));
            }
        }
        without.print("without tracking");
        with.print("with tracking");
        std::printf("rate %+.1f %%, processor time a frame %+.1f %%\n",
                    (with.rate() / without.rate() - 1) * 100,
                    (with.cost() / without.cost() - 1) * 100);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tracking_cost: %s\n", error.what());
        return 1;
    }
    return 0;
}

// How late keys are noticed beside a recording, and what devices cost that nobody touches.
//
//   input_lag [SECONDS [BUSY THREADS]]      (bench/input_lag.sh gives it a moving screen)
//
// Twelve named pipes stand for input devices: the moment at which a key is written is known. First
// both trackers read them while nothing is pressed; then a 1920x1080 recording at 30 frames/s runs,
// and a key is sent to one device after the other, every 7 ms.
#include <fcntl.h>
#include <linux/input.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/clocks.h"
#include "base/unique_fd.h"
#include "input/evdev_click_tracker.h"
#include "input/keyboard_tracker.h"
#include "recording/screen_recorder.h"
#include "x11/monitor_frame_source.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kFps = 30;
constexpr int kWidth = 1920;
constexpr size_t kDevices = 12;
constexpr auto kBetweenKeys = 7ms;
// Codes tell the keys of a second or two apart.
constexpr size_t kCodes = 250;

class Devices {
  public:
    Devices() {
        folder_ = (fs::temp_directory_path() / "input-lag-XXXXXX").string();
        if (mkdtemp(folder_.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed for " + folder_);
        }
        for (size_t number = 0; number < kDevices; ++number) {
            const std::string path = folder_ + "/event" + std::to_string(number);
            mkfifo(path.c_str(), 0600);
            pipes_.emplace_back(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        }
    }
    ~Devices() { fs::remove_all(folder_); }
    Devices(const Devices&) = delete;
    Devices& operator=(const Devices&) = delete;

    pelora::EvdevDevices devices() const {
        return {folder_, [](int) { return true; }};
    }
    std::string file(const std::string& name) const { return folder_ + "/" + name; }
    void press(size_t device, size_t code) const {
        input_event event{};
        event.type = EV_KEY;
        event.code = static_cast<decltype(event.code)>(code);
        event.value = 1;
        if (write(pipes_[device].get(), &event, sizeof event) != sizeof event) {
            throw std::runtime_error("a pipe is full");
        }
    }

  private:
    std::string folder_;
    std::vector<pelora::UniqueFd> pipes_;
};

double processSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void measureIdle(const Devices& devices, std::chrono::seconds length) {
    pelora::LinuxKeyboardTracker keys(devices.devices());
    pelora::LinuxEvdevClickTracker clicks(devices.devices());
    keys.start();
    clicks.start();
    std::this_thread::sleep_for(200ms);
    const double before = processSeconds();
    std::this_thread::sleep_for(length);
    const double used = processSeconds() - before;
    keys.stop();
    clicks.stop();
    std::printf("%zu idle devices, both trackers: %.3f %% of a processor\n", kDevices,
                used / static_cast<double>(length.count()) * 100);
}

class BusyThreads {
  public:
    explicit BusyThreads(int count) {
        for (int number = 0; number < count; ++number) {
            threads_.emplace_back([this] {
                while (!stop_) {
                }
            });
        }
    }
    ~BusyThreads() {
        stop_ = true;
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    BusyThreads(const BusyThreads&) = delete;
    BusyThreads& operator=(const BusyThreads&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

void report(const std::vector<double>& sentMs,
            const std::vector<pelora::KeyboardEntryRecord>& entries,
            double stopMs) {
    std::vector<double> lags;
    size_t outOfOrder = 0;
    size_t next = 0;
    for (size_t index = 0; index < entries.size(); ++index) {
        const auto code = static_cast<size_t>(entries[index].vkCode);
        outOfOrder += index > 0 && entries[index].timestamp < entries[index - 1].timestamp ? 1 : 0;
        // The next key of this code; what was skipped on the way is out of order or lost.
        size_t sent = next;
        while (sent < sentMs.size() && sent % kCodes + 1 != code) {
            ++sent;
        }
        if (sent - next > kCodes / 2 || sent == sentMs.size()) {
            ++outOfOrder;
            continue;
        }
        lags.push_back(entries[index].timestamp - sentMs[sent]);
        next = sent + 1;
    }
    if (lags.empty()) {
        throw std::runtime_error("no key was recorded");
    }
    std::sort(lags.begin(), lags.end());
    const auto percentile = [&](size_t percent) { return lags[(lags.size() - 1) * percent / 100]; };
    std::printf(
        "%zu keys beside the recording: lag median %.0f, p90 %.0f, p99 %.0f, largest %.0f ms; lost "
        "%zd, out of order %zu; stop() took %.1f ms\n",
        sentMs.size(), percentile(50), percentile(90), percentile(99), lags.back(),
        static_cast<ssize_t>(sentMs.size()) - static_cast<ssize_t>(entries.size()), outOfOrder,
        stopMs);
}

void measureBesideRecording(const Devices& devices, std::chrono::seconds length, int busy) {
    std::atomic<bool> started{false};
    std::atomic<bool> failed{false};
    pelora::ScreenRecorder recorder;
    recorder.setFrameSource(std::make_unique<pelora::X11MonitorFrameSource>("x11-monitor:0"));
    recorder.setStartedHandler([&](int64_t) { started = true; });
    recorder.setFailedHandler([&](const std::string& message) {
        std::fprintf(stderr, "input_lag: %s\n", message.c_str());
        failed = true;
    });
    recorder.start(devices.file("recording.mp4"), kFps, kWidth);
    while (!started && !failed) {
        std::this_thread::sleep_for(1ms);
    }
    pelora::LinuxKeyboardTracker keys(devices.devices());
    keys.start();
    const BusyThreads others(busy);
    // The encoder's queue of frames fills, its threads start.
    std::this_thread::sleep_for(2s);
    std::vector<double> sentMs;
    for (const auto end = Clock::now() + length; Clock::now() < end;) {
        // Not until a due time: keys that follow one another at once bear no times here by which
        // they could be told apart.
        std::this_thread::sleep_for(kBetweenKeys);
        const size_t number = sentMs.size();
        sentMs.push_back(static_cast<double>(pelora::wallClockNowMs()));
        devices.press(number % kDevices, number % kCodes + 1);
    }
    const auto before = Clock::now();
    const auto entries = keys.stop();
    const std::chrono::duration<double, std::milli> stopping = Clock::now() - before;
    report(sentMs, entries, stopping.count());
    if (failed) {
        throw std::runtime_error("the recording failed");
    }
    recorder.stop();
}

}  // namespace

int main(int argc, char** argv) {
    const std::chrono::seconds length(argc > 1 ? std::atoi(argv[1]) : 30);
    const int busy = argc > 2 ? std::atoi(argv[2]) : 0;
    try {
        const Devices devices;
        measureIdle(devices, length);
        measureBesideRecording(devices, length, busy);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "input_lag: %s\n", error.what());
        return 1;
    }
    return 0;
}

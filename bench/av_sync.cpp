// How far sound and picture lie apart in a recording: flashes and beeps of the same instants.
//
//   av_sync [seconds [pauses [pictures per second]]]     (120, 20, 60)
//
// A private X server's screen turns white for 100 ms about once a second, and the microphone of a
// private PipeWire beeps for the same 100 ms; monitor and microphone are recorded as any other. For
// each pair prints, in milliseconds:
//   offset  how much later than the flash the beep comes in the file; what a viewer notices
//   waited  from the flash to the picture that shows it first: 0 to one interval, by chance alone,
//           so that even a perfect recorder's offsets spread over one interval
//   net     the offset as if each flash had waited for half an interval: what isn't chance
//   rig     by how much the screen was late to turn white; taken out of the others
// then a summary. Exit status 1 when a flash or beep is missing, a pair lies more than 40 ms apart,
// or more than one in twenty lies more than 20 ms apart.
#include <X11/Xlib.h>
#include <sys/resource.h>
#include <time.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "recording/screen_recorder.h"
#include "rig/environment.h"
#include "rig/media_file.h"
#include "rig/pipewire_session.h"
#include "rig/private_xvfb.h"
#include "x11/display.h"
#include "x11/monitor_frame_source.h"
#include "x11/x11_handles.h"

namespace {

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 240;
constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kSampleRate = 48000;
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kBurstNs = 100 * kMs;
constexpr unsigned long kDark = 0x404040;  // black would be taken for a screen that can't be read
constexpr unsigned long kBright = 0xFFFFFF;
constexpr double kAlways = 40;
constexpr double kMostly = 20;

int64_t nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void sleepUntil(int64_t ns) {
    const timespec due{ns / 1'000'000'000, ns % 1'000'000'000};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0) {
    }
}

struct Burst {
    int64_t beepNs = 0;
    int64_t flashNs = 0;
};

// The screen that is recorded.
class FlashingScreen {
  public:
    FlashingScreen() : display_(pelora::x11OpenDisplayOrThrow()) { fill(kDark); }
    // Returns when the screen had the colour, as well as can be told from outside.
    int64_t fill(unsigned long colour) {
        const int64_t before = nowNs();
        Display* display = display_.get();
        GC gc = DefaultGC(display, DefaultScreen(display));
        XSetForeground(display, gc, colour);
        XFillRectangle(display, DefaultRootWindow(display), gc, 0, 0, kScreenWidth, kScreenHeight);
        XSync(display, 0);
        return before + (nowNs() - before) / 2;
    }

  private:
    pelora::XDisplayPtr display_;
};

// The monitor, and when each of its pictures was taken.
class TimedMonitor : public pelora::X11MonitorFrameSource {
  public:
    explicit TimedMonitor(std::vector<int64_t>& grabsNs)
        : X11MonitorFrameSource("x11-monitor:0"), grabsNs_(grabsNs) {}
    bool grabRgbFrame(std::vector<uint8_t>& rgb, int& width, int& height, int& stride) override {
        const int64_t before = nowNs();
        const bool grabbed = X11MonitorFrameSource::grabRgbFrame(rgb, width, height, stride);
        grabsNs_.push_back(before + (nowNs() - before) / 2);
        return grabbed;
    }

  private:
    std::vector<int64_t>& grabsNs_;  // Must outlive this.
};

void announceBeep(const std::string& path, int64_t startNs) {
    const std::string temporary = path + ".new";
    if (FILE* file = std::fopen(temporary.c_str(), "we")) {
        std::fprintf(file, "%lld\n", static_cast<long long>(startNs));
        std::fclose(file);
        std::rename(temporary.c_str(), path.c_str());
    }
}

// Numbers of the values that are the first after `quiet` values of the other kind.
template <typename Loud>
std::vector<size_t> onsets(size_t count, size_t quiet, Loud loud) {
    std::vector<size_t> result;
    size_t silence = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!loud(i)) {
            ++silence;
            continue;
        }
        if (silence >= quiet) {
            result.push_back(i);
        }
        silence = 0;
    }
    return result;
}

std::vector<size_t> flashesOf(const std::string& path) {
    const std::vector<uint8_t> pixels = rig::decodeRgb24(path);
    constexpr size_t kPicture = size_t{3} * kWidth * kHeight;
    return onsets(pixels.size() / kPicture, 2,
                  [&](size_t i) { return pixels[i * kPicture] > 160; });
}

std::vector<size_t> beepsOf(const std::string& path) {
    const std::vector<float> samples = rig::decodeAudio(path);
    return onsets(samples.size() / 2, kSampleRate / 20,
                  [&](size_t i) { return std::fabs(samples[2 * i]) > 0.1F; });
}

// One beep and flash about every second, and the pauses spread evenly between them.
std::vector<Burst> play(pelora::ScreenRecorder& recorder,
                        FlashingScreen& screen,
                        const std::string& beepFile,
                        int seconds,
                        int pauses) {
    std::vector<Burst> bursts;
    std::mt19937 random(997);
    const int every = pauses > 0 ? std::max(1, (seconds - 1) / (pauses + 1)) : seconds + 1;
    int paused = 0;
    sleepUntil(nowNs() + 1000 * kMs);
    for (int second = 1; second < seconds; ++second) {
        const int64_t begin = nowNs();
        Burst burst;
        burst.beepNs = begin + 200 * kMs + static_cast<int64_t>(random() % 200'000) * 1000;
        announceBeep(beepFile, burst.beepNs);
        sleepUntil(burst.beepNs);
        burst.flashNs = screen.fill(kBright);
        bursts.push_back(burst);
        sleepUntil(burst.beepNs + kBurstNs);
        screen.fill(kDark);
        sleepUntil(begin + 700 * kMs);
        if (second % every == 0 && paused < pauses) {
            ++paused;
            recorder.pause();
            sleepUntil(nowNs() + (300 + static_cast<int64_t>(random() % 200)) * kMs);
            recorder.resume();
        }
        sleepUntil(nowNs() + 300 * kMs);
    }
    std::printf("%d pauses\n", paused);
    return bursts;
}

class Offsets {
  public:
    void add(double offset) { offsets_.push_back(offset); }
    size_t count() const { return offsets_.size(); }
    // The part that is at most so far from 0.
    double within(double limit) const {
        const auto near = std::count_if(offsets_.begin(), offsets_.end(),
                                        [&](double x) { return std::fabs(x) <= limit; });
        return static_cast<double>(near) / static_cast<double>(offsets_.size());
    }
    void print(const char* name) const {
        if (offsets_.empty()) {
            return;
        }
        double sum = 0;
        for (const double offset : offsets_) {
            sum += offset;
        }
        const auto [least, most] = std::minmax_element(offsets_.begin(), offsets_.end());
        std::printf(
            "%-9s mean %+5.1f ms, from %+5.1f to %+5.1f ms, within %.0f ms: %.1f %%, "
            "within %.0f ms: %.1f %%\n",
            name, sum / static_cast<double>(offsets_.size()), *least, *most, kMostly,
            100 * within(kMostly), kAlways, 100 * within(kAlways));
    }

  private:
    std::vector<double> offsets_;
};

struct Recorded {
    std::vector<size_t> flashes;  // pictures
    std::vector<size_t> beeps;    // samples
    std::vector<int64_t> grabsNs;
    std::vector<Burst> bursts;
    int fps = 0;
};

int report(const Recorded& recorded) {
    Offsets offsets;
    Offsets nets;
    const double halfInterval = 500.0 / recorded.fps;
    const auto inMs = [](int64_t ns) { return static_cast<double>(ns) / kMs; };
    for (const size_t flash : recorded.flashes) {
        const double atMs = 1000.0 * static_cast<double>(flash) / recorded.fps;
        double raw = 1e9;
        for (const size_t beep : recorded.beeps) {
            const double apart = 1000.0 * static_cast<double>(beep) / kSampleRate - atMs;
            raw = std::fabs(apart) < std::fabs(raw) ? apart : raw;
        }
        const int64_t grabNs = recorded.grabsNs.at(flash);
        const auto burst = std::min_element(recorded.bursts.begin(), recorded.bursts.end(),
                                            [&](const Burst& one, const Burst& other) {
                                                return std::abs(one.flashNs - grabNs) <
                                                       std::abs(other.flashNs - grabNs);
                                            });
        if (std::fabs(raw) > 300 || burst == recorded.bursts.end()) {
            std::printf("%9.3f s  no beep\n", atMs / 1000);
            continue;
        }
        const double rig = inMs(burst->flashNs - burst->beepNs);
        const double waited = inMs(grabNs - burst->flashNs);
        const double offset = raw + rig;
        const double net = offset + waited - halfInterval;
        offsets.add(offset);
        nets.add(net);
        std::printf("%9.3f s  offset %+6.1f  waited %5.1f  net %+6.1f  rig %5.2f\n", atMs / 1000,
                    offset, waited, net, rig);
    }
    std::printf("flashes %zu, beeps %zu of %zu, pairs %zu, %d pictures a second\n",
                recorded.flashes.size(), recorded.beeps.size(), recorded.bursts.size(),
                offsets.count(), recorded.fps);
    offsets.print("offset");
    nets.print("net");
    const bool complete = offsets.count() == recorded.bursts.size() &&
                          recorded.beeps.size() == recorded.bursts.size() && offsets.count() > 0;
    return complete && offsets.within(kAlways) >= 1 && offsets.within(kMostly) >= 0.95 ? 0 : 1;
}

int argument(int count, char** values, int index, int usual) {
    return count > index ? std::atoi(values[index]) : usual;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argument(argc, argv, 1, 120);
    const int pauses = argument(argc, argv, 2, 20);
    Recorded recorded;
    recorded.fps = argument(argc, argv, 3, 60);
    rig::PipeWireSession session;
    rig::PrivateXvfb server(kScreenWidth, kScreenHeight);
    const rig::ScopedVariable display("DISPLAY", server.displayName().c_str());
    const std::string beepFile = session.file("beep");
    const std::string output = session.file("sync.mp4");
    rig::PipeWireNode node;
    const auto microphone = session.startSource("beeper", {"--beep", beepFile}, node);
    FlashingScreen screen;
    std::atomic<bool> failed{false};
    pelora::ScreenRecorder recorder;
    recorder.setFrameSource(std::make_unique<TimedMonitor>(recorded.grabsNs));
    recorder.setAudioDevicePath("pipewire-audio:" + std::to_string(node.id));
    recorder.setFailedHandler([&](const std::string& message) {
        std::printf("failed: %s\n", message.c_str());
        failed = true;
    });
    recorder.start(output, recorded.fps, kWidth);
    // This thread alone, so that the flashes come in time; refused to other users than root.
    setpriority(PRIO_PROCESS, 0, -15);
    recorded.bursts = play(recorder, screen, beepFile, seconds, pauses);
    if (failed) {
        return 1;
    }
    recorder.stop();
    recorded.flashes = flashesOf(output);
    recorded.beeps = beepsOf(output);
    return report(recorded);
}

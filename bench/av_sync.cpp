// How far sound and picture lie apart in a recording: flashes and beeps of the same instants.
//
//   av_sync [seconds [pauses [pictures per second]]]     (120, 20, 30)
//
// A private PipeWire holds a microphone that beeps; the picture is drawn in the moment in which it
// is grabbed, white during a beep. Prints the offset of each pair in milliseconds, positive when
// the sound is late, then the summary; exit status 1 when a pair lies more than 40 ms apart.
#include <time.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "recording/screen_recorder.h"
#include "rig/media_file.h"
#include "rig/pipewire_session.h"

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kSampleRate = 48000;
constexpr int64_t kBurstNs = 100'000'000;

int64_t nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The screen: white while the beep lasts.
class FlashingSource : public pelora::IScreenFrameSource {
  public:
    explicit FlashingSource(const std::atomic<int64_t>& burstStartNs) : start_(burstStartNs) {}
    std::pair<int, int> nativeResolution() const override { return {kWidth, kHeight}; }
    std::pair<int, int> encodeResolution() const override { return {kWidth, kHeight}; }
    void prepareCapture(int) override {}
    void releaseCapture() override {}
    bool grabRgbFrame(std::vector<uint8_t>& rgb, int& width, int& height, int& stride) override {
        const int64_t since = nowNs() - start_;
        const bool bright = since >= 0 && since < kBurstNs;
        width = kWidth;
        height = kHeight;
        stride = 3 * kWidth;
        rgb.assign(size_t{3} * kWidth * kHeight, bright ? 255 : 0);
        return true;
    }

  private:
    const std::atomic<int64_t>& start_;
};

void writeBurst(const std::string& path, int64_t startNs) {
    const std::string temporary = path + ".new";
    if (FILE* file = std::fopen(temporary.c_str(), "we")) {
        std::fprintf(file, "%lld\n", static_cast<long long>(startNs));
        std::fclose(file);
        std::rename(temporary.c_str(), path.c_str());
    }
}

// Seconds at which the value first exceeds the threshold after `quiet` values below it.
template <typename Values, typename Loud>
std::vector<double> onsets(
    const Values& values, size_t count, double rate, size_t quiet, Loud loud) {
    std::vector<double> result;
    size_t silence = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!loud(values, i)) {
            ++silence;
            continue;
        }
        if (silence >= quiet) {
            result.push_back(static_cast<double>(i) / rate);
        }
        silence = 0;
    }
    return result;
}

std::vector<double> flashesOf(const std::string& path, int fps) {
    const std::vector<uint8_t> pixels = rig::decodeRgb24(path);
    constexpr size_t kPicture = size_t{3} * kWidth * kHeight;
    return onsets(pixels, pixels.size() / kPicture, fps, 2,
                  [](const auto& all, size_t i) { return all[i * kPicture] > 128; });
}

std::vector<double> beepsOf(const std::string& path) {
    const std::vector<float> samples = rig::decodeAudio(path);
    return onsets(samples, samples.size() / 2, kSampleRate, kSampleRate / 20,
                  [](const auto& all, size_t i) { return std::fabs(all[2 * i]) > 0.1F; });
}

// One beep and flash about every second, and the pauses spread evenly between them.
void play(pelora::ScreenRecorder& recorder,
          std::atomic<int64_t>& burstStartNs,
          const std::string& beepFile,
          int seconds,
          int pauses) {
    std::mt19937 random(997);
    const auto nap = [](int milliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    };
    const int every = pauses > 0 ? std::max(1, seconds / (pauses + 1)) : seconds + 1;
    int paused = 0;
    nap(1000);
    for (int second = 1; second < seconds; ++second) {
        const int64_t start =
            nowNs() + 200'000'000 + static_cast<int64_t>(random() % 200) * 1'000'000;
        burstStartNs = start;
        writeBurst(beepFile, start);
        nap(700);
        if (second % every == 0 && paused < pauses) {
            ++paused;
            recorder.pause();
            nap(300 + static_cast<int>(random() % 200));
            recorder.resume();
        }
        nap(300);
    }
}

int report(const std::vector<double>& flashes, const std::vector<double>& beeps) {
    std::vector<double> offsets;
    for (const double flash : flashes) {
        const auto nearest = std::min_element(beeps.begin(), beeps.end(), [&](double a, double b) {
            return std::fabs(a - flash) < std::fabs(b - flash);
        });
        if (nearest == beeps.end() || std::fabs(*nearest - flash) > 0.3) {
            std::printf("%9.3f s  no beep\n", flash);
            continue;
        }
        offsets.push_back((*nearest - flash) * 1000);
        std::printf("%9.3f s  %+6.1f ms\n", flash, offsets.back());
    }
    if (offsets.empty()) {
        std::printf("no pairs\n");
        return 1;
    }
    const auto within = [&](double limit) {
        return 100.0 *
               static_cast<double>(std::count_if(offsets.begin(), offsets.end(),
                                                 [&](double x) { return std::fabs(x) <= limit; })) /
               static_cast<double>(offsets.size());
    };
    double sum = 0;
    for (const double offset : offsets) {
        sum += offset;
    }
    std::sort(offsets.begin(), offsets.end());
    std::printf("flashes %zu, beeps %zu, pairs %zu\n", flashes.size(), beeps.size(),
                offsets.size());
    std::printf("mean %+.1f ms, from %+.1f to %+.1f ms\n",
                sum / static_cast<double>(offsets.size()), offsets.front(), offsets.back());
    std::printf("within 20 ms: %.1f %%, within 40 ms: %.1f %%\n", within(20), within(40));
    return within(40) < 100 ? 1 : 0;
}

int argument(int count, char** values, int index, int usual) {
    return count > index ? std::atoi(values[index]) : usual;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argument(argc, argv, 1, 120);
    const int pauses = argument(argc, argv, 2, 20);
    const int fps = argument(argc, argv, 3, 30);
    rig::PipeWireSession session;
    const std::string beepFile = session.file("beep");
    const std::string output = session.file("sync.mp4");
    rig::PipeWireNode node;
    const auto microphone = session.startSource("beeper", {"--beep", beepFile}, node);
    std::atomic<int64_t> burstStartNs{0};
    std::atomic<bool> failed{false};
    pelora::ScreenRecorder recorder;
    recorder.setFrameSource(std::make_unique<FlashingSource>(burstStartNs));
    recorder.setAudioDevicePath("pipewire-audio:" + std::to_string(node.id));
    recorder.setFailedHandler([&](const std::string& message) {
        std::printf("failed: %s\n", message.c_str());
        failed = true;
    });
    recorder.start(output, fps, kWidth);
    play(recorder, burstStartNs, beepFile, seconds, pauses);
    if (failed) {
        return 1;
    }
    recorder.stop();
    return report(flashesOf(output, fps), beepsOf(output));
}

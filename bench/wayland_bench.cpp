// What a frame of a portal stream costs, and how old it is: a screen of 1920x1080 at 60 Hz, grabbed
// at 30 frames a second. Every picture carries the time of its making in its first pixel.
//
//   wayland_bench [seconds] [file.mp4]
//
// With a file the grabs are those of a recording, which competes with its own encoder.
#include <time.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/clocks.h"
#include "base/unique_fd.h"
#include "recording/screen_recorder.h"
#include "rig/portal_session.h"
#include "rig/video_producer.h"
#include "wayland/pipewire_frame_source.h"
#include "wayland/portal_acquisition.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kMarkMask = 0xffffff;  // what one pixel holds

double threadCpuMs() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

rig::VideoBuffer stampedPicture() {
    rig::VideoBuffer buffer;
    buffer.draw = [](uint8_t* firstRow, int strideBytes) {
        const auto now = static_cast<uint32_t>(pelora::monotonicNowMs() & kMarkMask);
        std::memset(firstRow, static_cast<int>(now & 0xff), static_cast<size_t>(strideBytes) * 64);
        firstRow[0] = static_cast<uint8_t>(now);
        firstRow[1] = static_cast<uint8_t>(now >> 8);
        firstRow[2] = static_cast<uint8_t>(now >> 16);
    };
    return buffer;
}

// Sixty pictures a second until the end; how many it were.
int produce(rig::VideoProducer& producer, const std::atomic<bool>& end) {
    int sent = 0;
    auto due = std::chrono::steady_clock::now();
    while (!end) {
        sent += producer.send(stampedPicture()) ? 1 : 0;
        due += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(due);
    }
    return sent;
}

struct Figures {
    std::vector<double> agesMs;
    std::vector<double> costsMs;  // of the processor
};

// Passes everything on, and notes what each grab costs and how old its picture is.
class MeasuredSource : public pelora::IScreenFrameSource {
  public:
    MeasuredSource(int pipewireFd, uint32_t nodeId, Figures& figures)
        : source_(pipewireFd, nodeId), figures_(figures) {}

    std::pair<int, int> nativeResolution() const override { return source_.nativeResolution(); }
    std::pair<int, int> encodeResolution() const override { return source_.encodeResolution(); }
    void prepareCapture(int targetWidth) override { source_.prepareCapture(targetWidth); }
    void releaseCapture() override { source_.releaseCapture(); }
    void pump() override { source_.pump(); }
    void interruptWait() noexcept override { source_.interruptWait(); }
    pelora::CursorPositionSample pollCursorPosition() override {
        return source_.pollCursorPosition();
    }

    bool grabRgbFrame(std::vector<uint8_t>& rgb,
                      int& width,
                      int& height,
                      int& strideBytes) override {
        const double before = threadCpuMs();
        source_.grabRgbFrame(rgb, width, height, strideBytes);
        figures_.costsMs.push_back(threadCpuMs() - before);
        // BGRx: the first byte of the memory is blue.
        const int64_t mark = rgb[2] | rgb[1] << 8 | rgb[0] << 16;
        figures_.agesMs.push_back(
            static_cast<double>(((pelora::monotonicNowMs() & kMarkMask) - mark) & kMarkMask));
        return true;
    }

  private:
    pelora::PipeWireFrameSource source_;
    Figures& figures_;
};

double percentile(std::vector<double> values, double part) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(static_cast<double>(values.size() - 1) * part)];
}

void grabFor(int seconds, MeasuredSource& source) {
    std::vector<uint8_t> rgb;
    auto due = std::chrono::steady_clock::now();
    for (int frame = 0; frame < seconds * 30; ++frame) {
        int width = 0;
        int height = 0;
        int strideBytes = 0;
        source.grabRgbFrame(rgb, width, height, strideBytes);
        due += std::chrono::milliseconds(33);
        std::this_thread::sleep_until(due);
    }
    source.releaseCapture();
}

// Runs `during` while the screen changes; prints at which rate it did.
template <typename During>
void whileProducing(rig::VideoProducer& producer, During during) {
    std::atomic<bool> end{false};
    const int64_t beganMs = pelora::monotonicNowMs();
    std::future<int> sent = std::async(std::launch::async, [&] { return produce(producer, end); });
    during();
    end = true;
    const int count = sent.get();
    const auto tookMs = static_cast<double>(pelora::monotonicNowMs() - beganMs);
    std::printf("pictures sent %d, %.1f a second\n", count, count * 1e3 / tookMs);
}

void record(int seconds,
            const std::string& path,
            rig::VideoProducer& producer,
            std::unique_ptr<MeasuredSource> source) {
    std::promise<void> started;
    std::atomic<bool> failed{false};
    pelora::ScreenRecorder recorder;
    recorder.setFrameSource(std::move(source));
    recorder.setStartedHandler([&](int64_t) { started.set_value(); });
    recorder.setFailedHandler([&](const std::string& message) {
        std::fprintf(stderr, "%s\n", message.c_str());
        failed = true;
    });
    recorder.start(path, 30, kWidth);
    if (started.get_future().wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
        throw std::runtime_error("the recording doesn't start");
    }
    whileProducing(producer, [&] { std::this_thread::sleep_for(std::chrono::seconds(seconds)); });
    if (!failed) {
        recorder.stop();
    }
}

void run(int seconds, const std::string& path) {
    rig::PortalSession portal;
    rig::VideoProducerOptions options;
    options.width = kWidth;
    options.height = kHeight;
    options.bufferCount = 16;
    rig::VideoProducer producer(options);
    portal.backend().setAnswer({0, {{producer.nodeId(), "{}"}}});
    pelora::PortalMainContext context;
    std::promise<pelora::PortalScreencastAcquireResult> acquired;
    pelora::portalScreencastAcquireInteractiveAsync(
        context, {.outputTypes = pelora::kPortalSourceMonitor},
        [&](const pelora::PortalScreencastAcquireResult& result, const std::string&) {
            acquired.set_value(result);
        });
    const pelora::PortalScreencastAcquireResult result = acquired.get_future().get();
    const pelora::UniqueFd remote(result.pipewireFd);
    Figures figures;
    auto source = std::make_unique<MeasuredSource>(remote.get(), producer.nodeId(), figures);
    if (path.empty()) {
        source->prepareCapture(kWidth);
        whileProducing(producer, [&] { grabFor(seconds, *source); });
    } else {
        record(seconds, path, producer, std::move(source));
    }
    pelora::portalScreencastReleaseSession(context, result.sessionObject);
    if (figures.costsMs.empty()) {
        throw std::runtime_error("no frame was grabbed");
    }
    std::printf("frames %zu  CPU per grab %.2f ms (median), %.2f ms (p95)\n",
                figures.costsMs.size(), percentile(figures.costsMs, 0.5),
                percentile(figures.costsMs, 0.95));
    std::printf("age of the picture at the grab %.0f ms (median), %.0f ms (p95)\n",
                percentile(figures.agesMs, 0.5), percentile(figures.agesMs, 0.95));
}

}  // namespace

int main(int argc, char** argv) {
    try {
        run(argc > 1 ? std::atoi(argv[1]) : 10, argc > 2 ? argv[2] : "");
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}

// A host that records 1920x1080 at 30 pictures a second, beside a PipeWire device, until it is
// killed:
//
//   recording_host FILE DEVICE PROGRESS     DEVICE as in "pipewire-audio:42"; see recording_host.h
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/clocks.h"
#include "recording/screen_recorder.h"
#include "recording_host.h"
#include "rig/fake_frame_source.h"

namespace pelora {
namespace {

// A desktop in which a part scrolls, and a corner that flashes.
class FlashingDesktop : public rig::FakeFrameSource {
  public:
    explicit FlashingDesktop(HostProgress& progress)
        : FakeFrameSource(std::make_shared<rig::FakeSourceControl>(), kHostWidth, kHostHeight),
          progress_(progress) {
        picture_.reserve(kStride * kHostHeight);
        for (int y = 0; y < kHostHeight; ++y) {
            for (int x = 0; x < kHostWidth; ++x) {
                const int block = (x / 6) * 7919 ^ (y / 9) * 104729;
                picture_.insert(picture_.end(), 3, static_cast<uint8_t>(64 + block % 128));
            }
        }
    }

    bool grabRgbFrame(std::vector<uint8_t>& rgb, int& width, int& height, int& stride) override {
        const int64_t nowNs = monotonicNowNs();
        const int64_t sinceNs = nowNs - progress_.flashNs;
        std::rotate(picture_.begin() + kScrolledFrom * kStride,
                    picture_.begin() + (kScrolledFrom + 4) * kStride,
                    picture_.begin() + (kScrolledFrom + kScrolledRows) * kStride);
        const uint8_t light = sinceNs >= 0 && sinceNs < kFlashNs ? 235 : 40;
        for (size_t y = 0; y < kFlashSide; ++y) {
            std::fill_n(picture_.begin() + static_cast<ptrdiff_t>(y * kStride), 3 * kFlashSide,
                        light);
        }
        width = kHostWidth;
        height = kHostHeight;
        stride = kStride;
        rgb = picture_;
        if (++progress_.pictures == 1) {
            progress_.firstPictureNs = nowNs;
        }
        return true;
    }

  private:
    static constexpr int kStride = 3 * kHostWidth;
    static constexpr int kScrolledFrom = 200;
    static constexpr int kScrolledRows = 600;

    HostProgress& progress_;  // Must outlive this.
    std::vector<uint8_t> picture_;
};

HostProgress* mapProgress(const char* path) {
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    void* memory =
        fd < 0 ? MAP_FAILED
               : mmap(nullptr, sizeof(HostProgress), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<HostProgress*>(memory);
}

}  // namespace
}  // namespace pelora

int main(int argumentCount, char** arguments) {
    using namespace pelora;
    HostProgress* progress = argumentCount == 4 ? mapProgress(arguments[3]) : nullptr;
    if (progress == nullptr) {
        std::fputs("usage: recording_host FILE DEVICE PROGRESS\n", stderr);
        return 2;
    }
    ScreenRecorder recorder;
    recorder.setFrameSource(std::make_unique<FlashingDesktop>(*progress));
    recorder.setAudioDevicePath(arguments[2]);
    recorder.setFailedHandler([](const std::string& message) {
        std::fprintf(stderr, "recording_host: %s\n", message.c_str());
        _exit(1);
    });
    recorder.start(arguments[1], kHostFps, kHostWidth);
    for (;;) {
        pause();
    }
}

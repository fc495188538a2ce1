// Flashes on the screen and beeps of the same instants, made, and found again in a file.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/clocks.h"
#include "recording_with_sound.h"
#include "rig/fake_frame_source.h"
#include "rig/media_file.h"

namespace pelora {

// A screen that turns bright with the microphone's beep; it stays so as long as that does, or
// longer, for pictures that come late.
class FlashingSource : public rig::FakeFrameSource {
  public:
    FlashingSource(std::shared_ptr<rig::FakeSourceControl> control,
                   const std::atomic<int64_t>& beep,
                   int64_t lengthNs = 100'000'000)
        : FakeFrameSource(std::move(control)), beepNs_(beep), lengthNs_(lengthNs) {}
    bool grabRgbFrame(std::vector<uint8_t>& rgb, int& width, int& height, int& stride) override {
        const int64_t sinceNs = monotonicNowNs() - beepNs_;
        const bool grabbed = FakeFrameSource::grabRgbFrame(rgb, width, height, stride);
        rgb.assign(rgb.size(), sinceNs >= 0 && sinceNs < lengthNs_ ? 255 : 64);
        return grabbed;
    }

  private:
    const std::atomic<int64_t>& beepNs_;  // Must outlive this.
    const int64_t lengthNs_;
};

// Tells a device that was started with --beep when its next one begins.
inline void beepAt(const std::string& beepFile, int64_t ns) {
    std::ofstream(beepFile + ".new") << ns << '\n';
    std::filesystem::rename(beepFile + ".new", beepFile);
}

// When a file's pictures of 64x48, 30 a second, turn bright; in milliseconds.
inline std::vector<double> flashesOf(const std::string& path) {
    const std::vector<uint8_t> pixels = rig::decodeRgb24(path);
    constexpr size_t kPicture = size_t{3} * 64 * 48;
    std::vector<double> flashes;
    for (size_t i = 1; i < pixels.size() / kPicture; ++i) {
        if (pixels[i * kPicture] > 160 && pixels[(i - 1) * kPicture] <= 160) {
            flashes.push_back(1000.0 * static_cast<double>(i) / 30);
        }
    }
    return flashes;
}

// When its sound begins after a quiet of 50 ms; likewise.
inline std::vector<double> beepsOf(const std::vector<int16_t>& samples) {
    std::vector<double> beeps;
    for (size_t i = 0, quiet = kRate; i < samples.size(); ++i, ++quiet) {
        if (std::abs(samples[i]) > 3000) {
            if (quiet > kRate / 20) {
                beeps.push_back(1000.0 * static_cast<double>(i) / kRate);
            }
            quiet = 0;
        }
    }
    return beeps;
}

}  // namespace pelora

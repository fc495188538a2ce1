// A sound device without a device: delivers by the clock, and does what a test tells it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_source.h"
#include "rig/child_process.h"

namespace rig {

// What a test sets and reads; shared, because a recording destroys its source.
struct FakeAudioControl {
    int sampleRate = 48000;
    int portion = 1024;  // frames that are delivered at a time
    std::atomic<int> channelCount{2};
    bool neverStarts = false;  // start() waits until it is interrupted
    std::string startError;
    std::function<void(int pump)> onPump;  // with the number of the pump, from 1
    std::atomic<bool> silent{false};       // delivers nothing
    std::atomic<int64_t> takenFrames{0};
    std::atomic<int64_t> droppedFrames{0};

    // Opening, starting, stopping and destroying, in their order.
    std::vector<std::string> calls() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    void note(const std::string& call) {
        const std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Every value is 100.
class FakeAudioSource : public pelora::IAudioSource {
  public:
    FakeAudioSource(std::shared_ptr<FakeAudioControl> control, const std::string& devicePath)
        : control_(std::move(control)) {
        control_->note("open " + devicePath);
    }
    ~FakeAudioSource() override { control_->note("destroy"); }

    void start(const std::atomic<bool>* interrupted) override {
        control_->note("start");
        if (!control_->startError.empty()) {
            throw std::runtime_error(control_->startError);
        }
        if (control_->neverStarts) {
            const bool stopped = waitUntil([&] { return interrupted->load(); });
            throw std::runtime_error(stopped ? "interrupted" : "never interrupted");
        }
        start_ = Clock::now();
    }
    int eventDescriptor() const override { return -1; }
    void pump() override {
        ++pumps_;
        if (control_->onPump) {
            control_->onPump(pumps_);
        }
        const auto elapsedUs =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count();
        const int64_t portions = elapsedUs * control_->sampleRate / 1'000'000 / control_->portion;
        const int64_t heard = portions * control_->portion;
        if (!control_->silent && heard > end_) {
            available_ += heard - end_;
            const auto newest = start_.time_since_epoch() +
                                std::chrono::microseconds(heard * 1'000'000 / control_->sampleRate);
            newestNs_ = std::chrono::duration_cast<std::chrono::nanoseconds>(newest).count();
        }
        end_ = heard;
    }
    int64_t availableFrames() const override { return available_; }
    int64_t newestHeardNs() const override { return newestNs_; }
    void take(int64_t frames, int16_t* out) override {
        std::fill_n(out, frames * control_->channelCount, int16_t{100});
        available_ -= frames;
        control_->takenFrames += frames;
    }
    void drop(int64_t frames) override {
        available_ -= frames;
        control_->droppedFrames += frames;
    }
    void stop() override { control_->note("stop"); }
    int sampleRate() const override { return control_->sampleRate; }
    int channelCount() const override { return control_->channelCount; }

  private:
    using Clock = std::chrono::steady_clock;

    const std::shared_ptr<FakeAudioControl> control_;
    Clock::time_point start_;
    int pumps_ = 0;
    int64_t end_ = 0;  // of what was heard so far
    int64_t available_ = 0;
    int64_t newestNs_ = 0;
};

}  // namespace rig

// A frame source without a screen: draws its own pictures and does what a test tells it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "recording/frame_source.h"

namespace rig {

// What a test sets and reads; shared, because the recorder destroys the source.
struct FakeSourceControl {
    std::function<void(int targetWidth)> onPrepare;
    // Called with the number of the grab, from 1; false refuses it.
    std::function<bool(int grab)> onGrab;
    std::function<void()> onPump;
    std::atomic<int> eventDescriptor{-1};
    std::atomic<int> prepared{0};
    std::atomic<int> pumps{0};
    std::atomic<int> grabs{0};
    std::atomic<int> released{0};
    std::atomic<int> destroyed{0};
    std::atomic<bool> interrupted{false};
};

class FakeFrameSource : public pelora::IScreenFrameSource {
  public:
    explicit FakeFrameSource(std::shared_ptr<FakeSourceControl> control,
                             int width = 64,
                             int height = 48)
        : control_(std::move(control)), width_(width), height_(height) {}
    ~FakeFrameSource() override { ++control_->destroyed; }

    std::pair<int, int> nativeResolution() const override { return {width_, height_}; }
    std::pair<int, int> encodeResolution() const override { return {width_, height_}; }

    void prepareCapture(int targetWidth) override {
        ++control_->prepared;
        if (control_->onPrepare) {
            control_->onPrepare(targetWidth);
        }
    }

    bool grabRgbFrame(std::vector<uint8_t>& rgb,
                      int& width,
                      int& height,
                      int& strideBytes) override {
        const int grab = ++control_->grabs;
        if (control_->onGrab && !control_->onGrab(grab)) {
            return false;
        }
        width = width_;
        height = height_;
        strideBytes = 3 * width_;
        rgb.assign(static_cast<size_t>(strideBytes) * static_cast<size_t>(height_),
                   static_cast<uint8_t>(grab * 8));
        return true;
    }

    void releaseCapture() override { ++control_->released; }
    pelora::CursorPositionSample pollCursorPosition() override { return {true, 3, 4}; }
    int eventDescriptor() const override { return control_->eventDescriptor; }
    void pump() override {
        ++control_->pumps;
        if (control_->onPump) {
            control_->onPump();
        }
    }
    void interruptWait() noexcept override { control_->interrupted = true; }

  private:
    const std::shared_ptr<FakeSourceControl> control_;
    const int width_;
    const int height_;
};

}  // namespace rig

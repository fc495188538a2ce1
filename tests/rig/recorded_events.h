// A listener that remembers what a backend reported.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "session/recorder_events.h"

namespace rig {

// Any thread.
class RecordedEvents : public pelora::RecorderEvents {
  public:
    void invokeScreenRecordingComplete(const std::string& outputPath) override {
        const std::lock_guard lock(mutex_);
        completed_.push_back(outputPath);
    }
    void invokeScreenRecordingStarted(int64_t timestampMs) override {
        const std::lock_guard lock(mutex_);
        started_.push_back(timestampMs);
    }
    void invokeRecordingFailed(const std::string& message) override {
        const std::lock_guard lock(mutex_);
        failed_.push_back(message);
    }

    void invokeCameraFailed(const std::string& message) override { invokeRecordingFailed(message); }

    std::vector<std::string> completed() const {
        const std::lock_guard lock(mutex_);
        return completed_;
    }
    std::vector<int64_t> started() const {
        const std::lock_guard lock(mutex_);
        return started_;
    }
    std::vector<std::string> failed() const {
        const std::lock_guard lock(mutex_);
        return failed_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> completed_;
    std::vector<int64_t> started_;
    std::vector<std::string> failed_;
};

}  // namespace rig

// WaylandPortalBackend's recordings: starting and stopping them, and what is tracked meanwhile.
#include <sched.h>
#include <algorithm>
#include <exception>
#include <utility>

#include "base/clocks.h"
#include "base/contract_error.h"
#include "base/debug_log.h"
#include "base/thread_priority.h"
#include "input/evdev_click_tracker.h"
#include "wayland/pipewire_frame_source.h"
#include "wayland/portal_session.h"
#include "wayland/wayland_backend.h"

namespace pelora {
namespace {

// Calls it at the end of a scope, unless dismissed.
template <typename Call>
class OnFailure {
  public:
    explicit OnFailure(Call call) : call_(std::move(call)) {}
    ~OnFailure() {
        if (armed_) {
            call_();
        }
    }
    OnFailure(const OnFailure&) = delete;
    OnFailure& operator=(const OnFailure&) = delete;
    void dismiss() { armed_ = false; }

  private:
    Call call_;
    bool armed_ = true;
};

}  // namespace

void WaylandPortalBackend::startRecording(const std::string& outputPath, int fps, int width) {
    if (recorder_.isRecording()) {
        throwContractError("startRecording called while already recording");
    }
    joinCursorThread();
    recorder_.joinFinishedThread();
    if (!session_->held()) {
        throwContractError("startRecording requires portal session; call setMonitorSource first");
    }
    const auto selection = session_->selection();
    if (!selection) {
        throwContractError(
            "startRecording requires a portal stream via setMonitorSource or setWindowSource");
    }
    const UniqueFd remote = session_->remoteForRecording();
    recorder_.setFrameSource(
        std::make_unique<PipeWireFrameSource>(remote.get(), selection->nodeId));
    recorder_.setAudioDevicePath(audioDevicePath_);
    installRecorderHandlers();
    // The camera runs before the recorder looks at its arguments: what it refuses must not leave a
    // camera on.
    OnFailure stopCamera([this] { camera_.stop(); });
    if (!cameraOutputPath_.empty()) {
        camera_.setFailedHandler(
            [this](const std::string& message) { events_.invokeCameraFailed(message); });
        camera_.start(cameraDevicePath_, cameraOutputPath_, fps);
    }
    recorder_.start(outputPath, fps, width);
    stopCamera.dismiss();
    recordingStarted_ = true;
    startCursorTracking();
    cursorThread_ = std::thread([this] { cursorTrackingLoop(); });
}

void WaylandPortalBackend::installRecorderHandlers() {
    recorder_.setCompleteHandler(
        [this](const std::string& path) { events_.invokeScreenRecordingComplete(path); });
    recorder_.setFailedHandler(
        [this](const std::string& message) { events_.invokeRecordingFailed(message); });
    recorder_.setStartedHandler(
        [this](int64_t timestampMs) { events_.invokeScreenRecordingStarted(timestampMs); });
}

void WaylandPortalBackend::stopRecording() {
    if (camera_.isRecording()) {
        camera_.stop();
    }
    // Also after a recording that failed by itself, which the recorder refuses to stop: its cursor
    // thread is joined and its session given back before the refusal is passed on.
    const auto finish = [this] {
        if (!std::exchange(recordingStarted_, false)) {
            return;
        }
        joinCursorThread();
        cursorTracking_ = false;
        recorder_.joinFinishedThread();
        session_->release();
    };
    try {
        recorder_.stop();
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void WaylandPortalBackend::pauseRecording() {
    recorder_.pause();
}

void WaylandPortalBackend::resumeRecording() {
    recorder_.resume();
}

void WaylandPortalBackend::startCursorTracking() {
    if (cursorTracking_) {
        return;
    }
    const MutexLock lock(cursorMutex_);
    cursorData_.movement.clear();
    cursorData_.clicks.clear();
    cursorTracking_ = true;
}

CursorDataRecord WaylandPortalBackend::stopCursorTracking() {
    cursorTracking_ = false;
    // After a recording that failed by itself its clicks are still on their way into the lists.
    if (!recorder_.isRecording()) {
        joinCursorThread();
    }
    const MutexLock lock(cursorMutex_);
    return cursorData_;
}

void WaylandPortalBackend::startKeyboardTracking() {
    if (!keyboardTracking_) {
        keyboard_.start();
        keyboardTracking_ = true;
    }
}

std::vector<KeyboardEntryRecord> WaylandPortalBackend::stopKeyboardTracking() {
    if (!keyboardTracking_) {
        return {};
    }
    keyboardTracking_ = false;
    return keyboard_.stop();
}

void WaylandPortalBackend::joinCursorThread() {
    if (cursorThread_.joinable()) {
        cursorThread_.join();
    }
}

void WaylandPortalBackend::cursorTrackingLoop() noexcept {
    lowerCurrentThreadPriority();
    LinuxEvdevClickTracker clicks;
    bool trackingClicks = false;
    try {
        clicks.start();
        trackingClicks = true;
    } catch (const std::exception& failure) {
        linuxDebugLog(std::string("evdev click tracker did not start: ") + failure.what());
    }
    try {
        while (recorder_.isRecording()) {
            const CursorPositionSample sample = recorder_.pollCursorPosition();
            if (sample.valid) {
                if (trackingClicks) {
                    clicks.setPosition(sample.x, sample.y);
                }
                appendMovement({sample.x, sample.y, 0, static_cast<double>(wallClockNowMs())});
            }
            sched_yield();
        }
        if (trackingClicks) {
            const std::vector<CursorClickSample> made = clicks.stop();
            const MutexLock lock(cursorMutex_);
            cursorData_.clicks.insert(cursorData_.clicks.end(), made.begin(), made.end());
        }
    } catch (const std::exception& failure) {
        // A thread that lets an exception out ends the process.
        linuxDebugLog(std::string("cursor tracking ended early: ") + failure.what());
    }
}

// The loop polls as fast as it gets the processor; entries that say the same would fill gigabytes
// in minutes.
void WaylandPortalBackend::appendMovement(const CursorMovementSample& sample) {
    const MutexLock lock(cursorMutex_);
    std::vector<CursorMovementSample>& movement = cursorData_.movement;
    if (!movement.empty()) {
        const CursorMovementSample& last = movement.back();
        if (last.x == sample.x && last.y == sample.y && last.state == sample.state &&
            last.timestamp == sample.timestamp) {
            return;
        }
    }
    movement.push_back(sample);
}

}  // namespace pelora

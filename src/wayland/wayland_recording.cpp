// WaylandPortalBackend's recordings: starting and stopping them, and what is tracked meanwhile.
#include <exception>
#include <utility>

#include "base/contract_error.h"
#include "session/output_paths.h"
#include "wayland/pipewire_frame_source.h"
#include "wayland/portal_session.h"
#include "wayland/wayland_backend.h"

namespace pelora {

void WaylandPortalBackend::startRecording(const std::string& outputPath,
                                          int fps,
                                          int width,
                                          const RecordingOptions& options) {
    if (recorder_.isRecording()) {
        throwContractError("startRecording called while already recording");
    }
    requireSupported(options);
    const CameraOption camera =
        options.camera.value_or(CameraOption{cameraDevicePath_, cameraOutputPath_});
    requireTwoFiles(outputPath, camera.file);
    recorder_.joinFinishedThread();
    pointer_.endClicks();
    if (!session_->held()) {
        throwContractError("startRecording requires portal session; call setMonitorSource first");
    }
    const auto selection = session_->selection();
    if (!selection) {
        throwContractError(
            "startRecording requires a portal stream via setMonitorSource or setWindowSource");
    }
    const UniqueFd remote = session_->remoteForRecording();
    recorder_.setFrameSource(std::make_unique<PipeWireFrameSource>(
        remote.get(), selection->nodeId, session_->sharing(),
        [this](const CursorPositionSample& position) { pointer_.add(position); }));
    recorder_.setAudioDevicePath(audioPathOf(options, audioDevicePath_));
    recorder_.setEncoderOptions({options.preset, options.crf});
    installRecorderHandlers();
    // The lists are emptied before the first position can come.
    CursorDataRecord before = cursorTracking_ ? CursorDataRecord() : pointer_.exchange({});
    try {
        if (!camera.file.empty()) {
            camera_.setFailedHandler(
                [this](const std::string& message) { events_.invokeCameraFailed(message); });
            camera_.start(camera.path, camera.file, fps);
        }
        recorder_.start(outputPath, fps, width);
    } catch (...) {
        // A refused start leaves neither a camera on nor the remote open, and the lists as they
        // were.
        camera_.stop();
        recorder_.setFrameSource(nullptr);
        if (!cursorTracking_) {
            pointer_.exchange(std::move(before));
        }
        throw;
    }
    recordingStarted_ = true;
    cursorTracking_ = true;
    pointer_.beginClicks();
    if (!recorder_.isRecording()) {
        // It has failed already, perhaps before there were clicks to end.
        pointer_.endClicks();
    }
}

void WaylandPortalBackend::installRecorderHandlers() {
    recorder_.setCompleteHandler(
        [this](const std::string& path) { events_.invokeScreenRecordingComplete(path); });
    recorder_.setFailedHandler([this](const std::string& message) {
        events_.invokeRecordingFailed(message);
        pointer_.endClicks();
    });
    recorder_.setStartedHandler(
        [this](int64_t timestampMs) { events_.invokeScreenRecordingStarted(timestampMs); });
}

void WaylandPortalBackend::stopRecording() {
    if (camera_.isRecording()) {
        camera_.stop();
    }
    // Also after a recording that failed by itself, which the recorder refuses to stop: its clicks
    // are in the list and its session given back before the refusal is passed on.
    const auto finish = [this] {
        if (!std::exchange(recordingStarted_, false)) {
            return;
        }
        recorder_.joinFinishedThread();
        pointer_.endClicks();
        cursorTracking_ = false;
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

RecordingLatenessRecord WaylandPortalBackend::recordingLateness() const {
    const RecordingStatistics now = recorder_.statistics();
    return {now.latePictures, now.worstLateMs, now.soundDroppedMs};
}

void WaylandPortalBackend::pauseRecording() {
    recorder_.pause();
}

void WaylandPortalBackend::resumeRecording() {
    recorder_.resume();
}

void WaylandPortalBackend::startCursorTracking() {
    if (!std::exchange(cursorTracking_, true)) {
        pointer_.restart();
    }
}

CursorDataRecord WaylandPortalBackend::stopCursorTracking() {
    cursorTracking_ = false;
    // After a recording that failed by itself its clicks may still be on their way into the list.
    if (!recorder_.isRecording()) {
        pointer_.endClicks();
    }
    return pointer_.lists();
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

}  // namespace pelora

// X11Backend's recordings: what starts, in which order, and how it is taken back.
#include <exception>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "session/output_paths.h"
#include "x11/display.h"
#include "x11/monitor_frame_source.h"
#include "x11/window_frame_source.h"
#include "x11/x11_backend.h"

namespace pelora {

void X11Backend::startRecording(const std::string& outputPath,
                                int fps,
                                int width,
                                const RecordingOptions& options) {
    linuxDebugLog("X11Backend.startRecording: path=" + outputPath + " fps=" + std::to_string(fps) +
                  " width=" + std::to_string(width));
    if (screenRecorder_.isRecording()) {
        throwContractError("startRecording called while already recording");
    }
    requireSupported(options);
    const CameraOption camera =
        options.camera.value_or(CameraOption{cameraDevicePath_, cameraOutputPath_});
    requireTwoFiles(outputPath, camera.file);
    finishEndedRecording();
    screenRecorder_.setFrameSource(makeFrameSource());
    try {
        screenRecorder_.setAudioDevicePath(audioPathOf(options, audioDevicePath_));
        screenRecorder_.setEncoderOptions({options.preset, options.crf});
        installRecorderHandlers();
        startCamera(camera, fps);
        screenRecorder_.start(outputPath, fps, width);
        linuxDebugLog("X11Backend.startRecording: screenRecorder.start returned");
        startCursorTracking();
        cursorRecording_.start([this] { return screenRecorder_.isRecording(); });
    } catch (...) {
        releaseRecording();
        throw;
    }
}

std::unique_ptr<IScreenFrameSource> X11Backend::makeFrameSource() {
    if (windowSourceSelected_) {
        return std::make_unique<X11WindowFrameSource>(x11OpenSameDisplayOrThrow(display_.get()),
                                                      windowId_);
    }
    if (monitorDevicePath_.empty()) {
        throwContractError("startRecording requires monitor source via setMonitorSource");
    }
    return std::make_unique<X11MonitorFrameSource>(monitorDevicePath_);
}

void X11Backend::installRecorderHandlers() {
    screenRecorder_.setCompleteHandler(
        [this](const std::string& path) { events_.invokeScreenRecordingComplete(path); });
    screenRecorder_.setFailedHandler(
        [this](const std::string& message) { events_.invokeRecordingFailed(message); });
    screenRecorder_.setStartedHandler(
        [this](int64_t timestampMs) { events_.invokeScreenRecordingStarted(timestampMs); });
}

void X11Backend::startCamera(const CameraOption& camera, int fps) {
    if (camera.file.empty()) {
        return;
    }
    cameraRecorder_.setFailedHandler(
        [this](const std::string& message) { events_.invokeCameraFailed(message); });
    cameraRecorder_.start(camera.path, camera.file, fps);
}

void X11Backend::releaseRecording() {
    if (cameraRecorder_.isRecording()) {
        cameraRecorder_.stop();
    }
    if (screenRecorder_.isRecording()) {
        try {
            screenRecorder_.stop();
        } catch (const std::exception& error) {
            // It failed by itself between the question and the call.
            linuxDebugLog(std::string("X11Backend: ") + error.what());
        }
    }
    finishEndedRecording();
}

void X11Backend::finishEndedRecording() {
    if (screenRecorder_.isRecording()) {
        return;
    }
    cursorRecording_.join();
    screenRecorder_.joinFinishedThread();
    cursorTrackingActive_ = false;
    // The recorder would keep the source, and with it the redirect of the recorded window, until
    // the next recording.
    screenRecorder_.setFrameSource(nullptr);
}

void X11Backend::stopRecording() {
    linuxDebugLog("X11Backend.stopRecording: begin");
    cursorRecording_.interrupt();
    if (cameraRecorder_.isRecording()) {
        cameraRecorder_.stop();
    }
    try {
        screenRecorder_.stop();
    } catch (...) {
        // The recording had failed by itself; its threads are joined all the same.
        finishEndedRecording();
        throw;
    }
    finishEndedRecording();
    linuxDebugLog("X11Backend.stopRecording: done");
}

RecordingLatenessRecord X11Backend::recordingLateness() const {
    const RecordingStatistics now = screenRecorder_.statistics();
    return {now.latePictures, now.worstLateMs, now.soundDroppedMs};
}

void X11Backend::pauseRecording() {
    screenRecorder_.pause();
}

void X11Backend::resumeRecording() {
    screenRecorder_.resume();
}

void X11Backend::startCursorTracking() {
    if (!screenRecorder_.isRecording()) {
        // The thread of a recording that failed would replace the data that begin here.
        cursorRecording_.join();
    }
    if (!cursorTrackingActive_) {
        cursorRecording_.clear();
        cursorTrackingActive_ = true;
    }
}

CursorDataRecord X11Backend::stopCursorTracking() {
    if (!screenRecorder_.isRecording()) {
        // A recording that failed by itself: its samples are handed out whole.
        cursorRecording_.join();
    }
    cursorTrackingActive_ = false;
    return cursorRecording_.data();
}

}  // namespace pelora

// X11Backend's recordings: what starts, in which order, and how it is taken back.
#include <utility>

#include "base/contract_error.h"
#include "base/debug_log.h"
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
    controls_.requireStartable(outputPath, options);
    controls_.settle();
    finishCursor();
    std::unique_ptr<IScreenFrameSource> source = makeFrameSource(pictureOptionsOf(options));
    try {
        // Before anything runs: a server or a process that has no room for one more connection
        // refuses the recording, it doesn't end one that has begun.
        cursorRecording_.connect();
        controls_.start(outputPath, fps, width, options, std::move(source));
        linuxDebugLog("X11Backend.startRecording: screenRecorder.start returned");
        startCursorTracking();
        cursorRecording_.start([this] { return controls_.isRecording(); });
    } catch (...) {
        controls_.end();
        finishCursor();
        throw;
    }
}

std::unique_ptr<IScreenFrameSource> X11Backend::makeFrameSource(const PictureOptions& options) {
    if (windowSourceSelected_) {
        return std::make_unique<X11WindowFrameSource>(x11OpenSameDisplayOrThrow(display_.get()),
                                                      windowId_, options);
    }
    if (monitorDevicePath_.empty()) {
        throwContractError("startRecording requires monitor source via setMonitorSource");
    }
    return std::make_unique<X11MonitorFrameSource>(monitorDevicePath_, options);
}

// After the recording, whose end the cursor thread waits for.
void X11Backend::finishCursor() {
    cursorRecording_.join();
    cursorTrackingActive_ = false;
}

void X11Backend::stopRecording() {
    linuxDebugLog("X11Backend.stopRecording: begin");
    cursorRecording_.interrupt();
    controls_.stop([this] { finishCursor(); });
    linuxDebugLog("X11Backend.stopRecording: done");
}

void X11Backend::startCursorTracking() {
    if (!controls_.isRecording()) {
        // The thread of a recording that failed would replace the data that begin here.
        cursorRecording_.join();
    }
    if (!cursorTrackingActive_) {
        cursorRecording_.clear();
        cursorTrackingActive_ = true;
    }
}

CursorDataRecord X11Backend::stopCursorTracking() {
    if (!controls_.isRecording()) {
        // A recording that failed by itself: its samples are handed out whole.
        cursorRecording_.join();
    }
    cursorTrackingActive_ = false;
    return cursorRecording_.data();
}

}  // namespace pelora

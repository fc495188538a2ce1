// WaylandPortalBackend's recordings: starting and stopping them, and what is tracked meanwhile.
#include <memory>
#include <utility>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "wayland/pipewire_frame_source.h"
#include "wayland/portal_cursor_mode.h"
#include "wayland/portal_session.h"
#include "wayland/wayland_backend.h"

namespace pelora {

void WaylandPortalBackend::startRecording(const std::string& outputPath,
                                          int fps,
                                          int width,
                                          const RecordingOptions& options) {
    controls_.requireStartable(outputPath, options);
    controls_.settle();
    pointer_.endClicks();
    if (!session_->held()) {
        throwContractError("startRecording requires portal session; call setMonitorSource first");
    }
    const auto selection = session_->selection();
    if (!selection) {
        throwContractError(
            "startRecording requires a portal stream via setMonitorSource or setWindowSource");
    }
    const PictureOptions pictures = picturesOfSession(options);
    if (pictures.area) {
        // Refused now, so that it doesn't cost what the user shared.
        const ResolutionRecord size = selectedMonitorResolution();
        requireAreaInside(*pictures.area, size.width, size.height);
    }
    const UniqueFd remote = session_->remoteForRecording();
    // The lists are emptied before the first position can come.
    CursorDataRecord before = cursorTracking_ ? CursorDataRecord() : pointer_.exchange({});
    try {
        controls_.start(
            outputPath, fps, width, options,
            std::make_unique<PipeWireFrameSource>(
                remote.get(), selection->nodeId, session_->sharing(),
                [this](const CursorPositionSample& at) { pointer_.add(at); }, pictures));
    } catch (...) {
        // A refused start leaves the lists as they were.
        if (!cursorTracking_) {
            pointer_.exchange(std::move(before));
        }
        throw;
    }
    recordingStarted_ = true;
    cursorTracking_ = true;
    pointer_.beginClicks();
    if (!controls_.isRecording()) {
        // It has failed already, perhaps before there were clicks to end.
        pointer_.endClicks();
    }
}

// How the pointer comes into the pictures was settled with the session.
PictureOptions WaylandPortalBackend::picturesOfSession(const RecordingOptions& options) const {
    PictureOptions pictures = pictureOptionsOf(options);
    switch (session_->cursorMode()) {
        case kPortalCursorEmbedded:
            if (!options.cursor) {
                linuxDebugLog("portal session was asked for with the pointer in its pictures");
            }
            pictures.pointer = false;
            break;
        case kPortalCursorHidden:
            if (options.cursor) {
                throwContractError("startRecording with cursor: the portal offers no pointer");
            }
            break;
        default:  // metadata: it is drawn here
            break;
    }
    return pictures;
}

void WaylandPortalBackend::stopRecording() {
    controls_.stop([this] {
        if (!std::exchange(recordingStarted_, false)) {
            return;
        }
        pointer_.endClicks();
        cursorTracking_ = false;
        session_->release();
    });
}

void WaylandPortalBackend::startCursorTracking() {
    if (!std::exchange(cursorTracking_, true)) {
        pointer_.restart();
    }
}

CursorDataRecord WaylandPortalBackend::stopCursorTracking() {
    cursorTracking_ = false;
    // After a recording that failed by itself its clicks may still be on their way into the list.
    if (!controls_.isRecording()) {
        pointer_.endClicks();
    }
    return pointer_.lists();
}

}  // namespace pelora

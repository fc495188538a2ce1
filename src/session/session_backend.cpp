#include "session/session_backend.h"

#include "base/contract_error.h"

namespace pelora {

void SessionBackend::requireSupported(const RecordingOptions& options) {
    if (options.audio && (options.audio->size() > 1 ||
                          (!options.audio->empty() && options.audio->front().gainDb != 0))) {
        throwPhaseError("startRecording with several sounds or gain");
    }
    if (options.cameraPauses) {
        throwPhaseError("startRecording with cameraPauses");
    }
    if (options.camera &&
        (options.camera->width > 0 || options.camera->height > 0 || options.camera->fps > 0)) {
        throwPhaseError("startRecording with a camera's size or rate");
    }
}

void SessionBackend::throwPhaseError(const std::string& operation) {
    throwContractError(
        operation + " is not implemented on Linux yet (Phase 2); session backend is initialized");
}

}  // namespace pelora

#include "session/session_backend.h"

#include "base/contract_error.h"

namespace pelora {

void SessionBackend::requireSupported(const RecordingOptions& options) {
    if (options.audio && (options.audio->size() > 1 ||
                          (!options.audio->empty() && options.audio->front().gainDb != 0))) {
        throwPhaseError("startRecording with several sounds or gain");
    }
}

void SessionBackend::throwPhaseError(const std::string& operation) {
    throwContractError(
        operation + " is not implemented on Linux yet (Phase 2); session backend is initialized");
}

}  // namespace pelora

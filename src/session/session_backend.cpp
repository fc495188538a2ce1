#include "session/session_backend.h"

#include "base/contract_error.h"

namespace pelora {

void SessionBackend::throwPhaseError(const std::string& operation) {
    throwContractError(
        operation + " is not implemented on Linux yet (Phase 2); session backend is initialized");
}

}  // namespace pelora

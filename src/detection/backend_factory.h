// The one place that names the concrete backends.
#pragma once

#include <memory>

#include "session/recorder_events.h"
#include "session/session_backend.h"
#include "session/session_environment.h"

namespace pelora {

// A new backend of the kind that detection chose; it reports through `events`, which must outlive
// it. Throws "createSessionBackend received unsupported SessionKind", and what the backend's
// constructor throws.
std::unique_ptr<SessionBackend> createSessionBackend(const SessionEnvironmentInfo& environment,
                                                     RecorderEvents& events);

}  // namespace pelora

#include "detection/backend_factory.h"

#include "base/contract_error.h"
#include "wayland/wayland_backend.h"
#include "x11/x11_backend.h"

namespace pelora {

std::unique_ptr<SessionBackend> createSessionBackend(const SessionEnvironmentInfo& environment,
                                                     RecorderEvents& events) {
    switch (environment.kind) {
        case SessionKind::X11:
            return std::make_unique<X11Backend>(environment, events);
        case SessionKind::WaylandPortal:
            return std::make_unique<WaylandPortalBackend>(environment, events);
    }
    throwContractError("createSessionBackend received unsupported SessionKind");
}

}  // namespace pelora

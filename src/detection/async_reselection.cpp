#include "detection/async_reselection.h"

#include <utility>

#include "base/contract_error.h"
#include "wayland/wayland_backend.h"

namespace pelora {

void reselectCaptureSourceAsync(SessionBackend& backend,
                                const std::string& kind,
                                bool embeddedPointer,
                                std::function<void(std::string)> completion) {
    auto* portal = dynamic_cast<WaylandPortalBackend*>(&backend);
    if (portal == nullptr) {
        throwContractError("reselectCaptureSourceAsync requires a Wayland portal session");
    }
    portal->reselectCaptureSourceAsync(kind, embeddedPointer, std::move(completion));
}

}  // namespace pelora

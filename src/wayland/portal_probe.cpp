#include "wayland/portal_probe.h"

#include "wayland/portal_handles.h"

namespace pelora {

bool portalIsAvailable() {
    const GObjectPtr<GDBusConnection> bus = connectSessionBus();
    return newPortal(bus.get()) != nullptr;
}

}  // namespace pelora

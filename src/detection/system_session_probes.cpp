// The probes of this machine: its environment, its X server, its portal.
#include <cstdlib>

#include "detection/detect_session_environment.h"
#include "wayland/wayland_backend.h"
#include "x11/x11_backend.h"

namespace pelora {

SessionProbes systemSessionProbes() {
    SessionProbes probes;
    probes.environmentVariable = [](const char* name) { return std::getenv(name); };
    probes.x11Display = X11Backend::probeDisplay;
    probes.portal = WaylandPortalBackend::probePortal;
    probes.portalApiVersion = WaylandPortalBackend::probePortalApiVersion;
    return probes;
}

}  // namespace pelora

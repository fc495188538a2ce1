// What session detection found out about the desktop.
#pragma once

#include <cstdint>
#include <string>

namespace pelora {

enum class SessionKind : int32_t { WaylandPortal = 0, X11 = 1 };

// A plain value, copied into the backend. Only the fields of the chosen kind are filled.
struct SessionEnvironmentInfo {
    SessionKind kind = SessionKind::WaylandPortal;
    std::string waylandDisplay;    // WAYLAND_DISPLAY
    std::string x11Display;        // DISPLAY
    bool portalAvailable = false;  // a portal object could be made
    int32_t portalVersion = 0;     // 1 with a portal, else 0
};

// "x11" or "wayland-portal"; throws "sessionKindToString received unsupported SessionKind" for
// other values.
std::string sessionKindToString(SessionKind kind);

}  // namespace pelora

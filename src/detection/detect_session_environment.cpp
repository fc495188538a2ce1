#include "detection/detect_session_environment.h"

#include <string>

#include "base/contract_error.h"

namespace pelora {
namespace {

constexpr const char* kSessionVariable = "PELORA_LINUX_SESSION";
constexpr const char* kWaylandVariable = "WAYLAND_DISPLAY";
constexpr const char* kX11Variable = "DISPLAY";

// What a failure says depends on what made detection choose its path.
struct PathMessages {
    const char* unset;  // null where the path is only taken when the variable is set
    const char* unreachable;
};

constexpr PathMessages kForcedX11 = {
    "PELORA_LINUX_SESSION=x11 requires DISPLAY; log in to an X11 session or export DISPLAY for "
    "XWayland",
    "PELORA_LINUX_SESSION=x11 but XOpenDisplay failed; verify X11 connectivity"};
constexpr PathMessages kForcedWayland = {
    "PELORA_LINUX_SESSION=wayland-portal requires WAYLAND_DISPLAY",
    "PELORA_LINUX_SESSION=wayland-portal but xdg-desktop-portal is not available"};
constexpr PathMessages kFoundWayland = {
    nullptr,
    "WAYLAND_DISPLAY is set but xdg-desktop-portal is not available; install and start "
    "xdg-desktop-portal with a desktop implementation"};
constexpr PathMessages kFoundX11 = {
    nullptr, "DISPLAY is set but XOpenDisplay failed; verify X11 connectivity"};

bool isSet(const SessionProbes& probes, const char* name) {
    const char* value = probes.environmentVariable(name);
    return value != nullptr && value[0] != '\0';
}

// Reads the variable again, as the host may have changed it since isSet() looked.
std::string readAgain(const SessionProbes& probes, const char* name) {
    const char* value = probes.environmentVariable(name);
    if (value == nullptr) {
        throwContractError(std::string(name) + " is set but getenv returned null");
    }
    return value;
}

SessionEnvironmentInfo x11Session(const SessionProbes& probes, const PathMessages& messages) {
    SessionEnvironmentInfo info;
    info.x11Display = readAgain(probes, kX11Variable);
    if (!probes.x11Display()) {
        throwContractError(messages.unreachable);
    }
    info.kind = SessionKind::X11;
    return info;
}

SessionEnvironmentInfo waylandSession(const SessionProbes& probes, const PathMessages& messages) {
    SessionEnvironmentInfo info;
    info.waylandDisplay = readAgain(probes, kWaylandVariable);
    info.portalAvailable = probes.portal();
    if (!info.portalAvailable) {
        throwContractError(messages.unreachable);
    }
    info.portalVersion = probes.portalApiVersion();
    info.kind = SessionKind::WaylandPortal;
    return info;
}

SessionEnvironmentInfo forcedSession(const SessionProbes& probes, const std::string& wanted) {
    if (wanted == "x11") {
        if (!isSet(probes, kX11Variable)) {
            throwContractError(kForcedX11.unset);
        }
        return x11Session(probes, kForcedX11);
    }
    if (wanted == "wayland-portal") {
        if (!isSet(probes, kWaylandVariable)) {
            throwContractError(kForcedWayland.unset);
        }
        return waylandSession(probes, kForcedWayland);
    }
    throwContractError("PELORA_LINUX_SESSION must be x11 or wayland-portal");
}

}  // namespace

SessionEnvironmentInfo detectSessionEnvironment(const SessionProbes& probes) {
    if (const char* wanted = probes.environmentVariable(kSessionVariable)) {
        return forcedSession(probes, wanted);
    }
    // XWayland is never chosen by itself: DISPLAY isn't looked at here.
    if (isSet(probes, kWaylandVariable)) {
        return waylandSession(probes, kFoundWayland);
    }
    if (isSet(probes, kX11Variable)) {
        return x11Session(probes, kFoundX11);
    }
    throwContractError(
        "No supported Linux desktop session detected; require Wayland with xdg-desktop-portal or "
        "X11 with DISPLAY");
}

}  // namespace pelora

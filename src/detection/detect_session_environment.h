// Decides, once, whether this is an X11 session or a Wayland session with a desktop portal.
#pragma once

#include <cstdint>
#include <functional>

#include "session/session_environment.h"

namespace pelora {

// What detection asks the world. Each can be replaced, so that every outcome can be tried without a
// desktop.
struct SessionProbes {
    // getenv(3): null when unset. The answer is used before the next call.
    std::function<const char*(const char* name)> environmentVariable;
    // Whether the X display named by DISPLAY can be opened.
    std::function<bool()> x11Display;
    // Whether a portal object can be made.
    std::function<bool()> portal;
    // 1 with a portal, else 0.
    std::function<int32_t()> portalApiVersion;
};

// The probes of the real desktop. Connections that they open are closed again at once.
SessionProbes systemSessionProbes();

// PELORA_LINUX_SESSION ("x11" or "wayland-portal") decides alone when it is present, even empty.
// Else WAYLAND_DISPLAY chooses Wayland, and without it DISPLAY chooses X11; a variable that is
// empty counts as not set. There is no fallback from one kind to the other. Throws with a message
// that says what to mend. Called on the thread that loads the module.
SessionEnvironmentInfo detectSessionEnvironment(
    const SessionProbes& probes = systemSessionProbes());

}  // namespace pelora

// The portal object, made safely. Only for the .cpp files of this folder.
#pragma once

#include <libportal/portal.h>

#include "wayland/glib_handles.h"

namespace pelora {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";

// The session bus, or null without one. The process outlives it: GLib would by default raise
// SIGTERM when the bus ends, and a recording must survive that.
inline GObjectPtr<GDBusConnection> connectSessionBus() {
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (bus != nullptr) {
        g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    }
    return bus;
}

// Null without a session bus: xdp_portal_new() would then end the process (SIGSEGV in libportal
// 0.6, abort() from 0.7 on).
inline GObjectPtr<XdpPortal> newPortal(GDBusConnection* bus) {
    return GObjectPtr<XdpPortal>(bus == nullptr ? nullptr : xdp_portal_new());
}

}  // namespace pelora

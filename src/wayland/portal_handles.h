// The portal object, made safely. Only for the .cpp files of this folder.
#pragma once

#include <libportal/portal.h>

#include "base/unique_fd.h"
#include "wayland/glib_handles.h"

namespace pelora {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kScreenCastInterface[] = "org.freedesktop.portal.ScreenCast";

// More than a connection to the bus and any of the portal's calls needs. Where GLib gets no
// descriptor for an event loop, of which each call that waits makes one, it ends the process: there
// is no such call without them.
constexpr int kDescriptorsForGlib = 16;

// The session bus, or null without one. The process outlives it: GLib would by default raise
// SIGTERM when the bus ends, and a recording must survive that.
inline GObjectPtr<GDBusConnection> connectSessionBus() {
    if (!descriptorsAreLeft(kDescriptorsForGlib)) {
        return nullptr;
    }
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

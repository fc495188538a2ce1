#include "wayland/portal_bus_session.h"

#include <gio/gunixfdlist.h>

#include <utility>

#include "base/debug_log.h"

namespace pelora {
namespace {

GDBusConnection* referenceTo(GDBusConnection* bus) {
    return static_cast<GDBusConnection*>(g_object_ref(bus));
}

}  // namespace

PortalBusSession::PortalBusSession(GDBusConnection* bus,
                                   XdpSession* session,
                                   const std::string& handle,
                                   std::shared_ptr<SharingState> sharing)
    : bus_(referenceTo(bus)), session_(session), handle_(handle), sharing_(std::move(sharing)) {
    if (handle.empty()) {
        linuxDebugLog("portal session: its path is not known; its end is told by its streams");
        return;
    }
    // By a subscription of our own: libportal 0.6 has none that matches.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus, kPortalName, "org.freedesktop.portal.Session", "Closed", handle.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, onClosed, this, nullptr);
}

PortalBusSession::~PortalBusSession() {
    if (subscription_ != 0) {
        g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
    }
    if (!closedByPortal_) {
        xdp_session_close(session_.get());
    }
    g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
}

// libportal's own call waits for 25 seconds, and with it whoever waits for the portal thread: the
// JS thread, or the end of the process.
int PortalBusSession::openRemote() const {
    constexpr int kLongestCallMs = 5000;
    if (!descriptorsAreLeft(kDescriptorsForGlib)) {
        linuxDebugLog("portal OpenPipeWireRemote: the process has no descriptors left");
        return -1;
    }
    if (handle_.empty()) {
        return xdp_session_open_pipewire_remote(session_.get());
    }
    GUnixFDList* rawDescriptors = nullptr;
    GError* rawError = nullptr;
    const GVariantPtr answer(g_dbus_connection_call_with_unix_fd_list_sync(
        bus_.get(), kPortalName, kPortalPath, kScreenCastInterface, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", handle_.c_str(), nullptr), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, kLongestCallMs, nullptr, &rawDescriptors, nullptr, &rawError));
    const GObjectPtr<GUnixFDList> descriptors(rawDescriptors);
    const GErrorPtr error(rawError);
    if (answer == nullptr || descriptors == nullptr) {
        linuxDebugLog(std::string("portal OpenPipeWireRemote failed: ") +
                      (error != nullptr ? error->message : "no descriptor"));
        return -1;
    }
    gint32 index = 0;
    g_variant_get(answer.get(), "(h)", &index);
    return index < 0 || index >= g_unix_fd_list_get_length(descriptors.get())
               ? -1
               : g_unix_fd_list_get(descriptors.get(), index, nullptr);
}

void PortalBusSession::onClosed(GDBusConnection*,
                                const char*,
                                const char*,
                                const char*,
                                const char*,
                                GVariant*,
                                gpointer data) noexcept {
    auto* self = static_cast<PortalBusSession*>(data);
    linuxDebugLog("portal session was closed by the portal");
    self->closedByPortal_ = true;
    self->sharing_->end();
}

PortalSessionHandleWatch::PortalSessionHandleWatch(GDBusConnection* bus) : bus_(referenceTo(bus)) {
    subscription_ = g_dbus_connection_signal_subscribe(
        bus, kPortalName, "org.freedesktop.portal.Request", "Response", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, onResponse, this, nullptr);
}

PortalSessionHandleWatch::~PortalSessionHandleWatch() {
    g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

std::string PortalSessionHandleWatch::handle() const {
    return seen_ == 1 ? handle_ : std::string();
}

void PortalSessionHandleWatch::onResponse(GDBusConnection*,
                                          const char*,
                                          const char*,
                                          const char*,
                                          const char*,
                                          GVariant* parameters,
                                          gpointer data) noexcept {
    auto* self = static_cast<PortalSessionHandleWatch*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
        return;
    }
    const GVariantPtr results(g_variant_get_child_value(parameters, 1));
    // A string in all versions of the portal so far; by its meaning it is a path.
    const GVariantPtr handle(g_variant_lookup_value(results.get(), "session_handle", nullptr));
    if (handle != nullptr && (g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) ||
                              g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH))) {
        const char* path = g_variant_get_string(handle.get(), nullptr);
        if (g_variant_is_object_path(path) != FALSE) {
            self->handle_ = path;
            ++self->seen_;
        }
    }
}

}  // namespace pelora

#include "rig/bus_monitor.h"

#include <gio/gio.h>
#include <atomic>
#include <stdexcept>

namespace rig {

struct BusMonitor::State {
    GDBusConnection* connection = nullptr;
    guint filter = 0;
    std::string method;
    std::atomic<int> calls{0};

    // On GDBus's own thread. Nothing may be answered by a monitor: each message ends here.
    static GDBusMessage* onMessage(GDBusConnection*,
                                   GDBusMessage* message,
                                   gboolean incoming,
                                   gpointer data) {
        if (incoming == FALSE) {
            return message;
        }
        auto* self = static_cast<State*>(data);
        const char* member = g_dbus_message_get_member(message);
        if (g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
            member != nullptr && self->method == member) {
            ++self->calls;
        }
        g_object_unref(message);
        return nullptr;
    }
};

BusMonitor::BusMonitor(const std::string& busAddress,
                       const std::string& interface,
                       const std::string& method)
    : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.method = method;
    state.connection = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (state.connection == nullptr) {
        throw std::runtime_error("bus monitor: no bus");
    }
    const std::string rule = "type='method_call',interface='" + interface + "'";
    const char* rules[] = {rule.c_str(), nullptr};
    GVariant* answer = g_dbus_connection_call_sync(
        state.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(^asu)", rules, 0),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (answer == nullptr) {
        g_object_unref(state.connection);
        throw std::runtime_error("bus monitor: the bus refuses");
    }
    g_variant_unref(answer);
    state.filter =
        g_dbus_connection_add_filter(state.connection, State::onMessage, &state, nullptr);
}

BusMonitor::~BusMonitor() {
    g_dbus_connection_remove_filter(state_->connection, state_->filter);
    g_dbus_connection_close_sync(state_->connection, nullptr, nullptr);
    g_object_unref(state_->connection);
}

int BusMonitor::calls() const {
    return state_->calls;
}

}  // namespace rig

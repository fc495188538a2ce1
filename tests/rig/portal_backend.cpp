#include "rig/portal_backend.h"

#include <gio/gio.h>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace rig {
namespace {

constexpr char kName[] = "org.freedesktop.impl.portal.desktop.test";
constexpr char kPath[] = "/org/freedesktop/portal/desktop";
constexpr char kInterfaces[] = R"(<node>
  <interface name="org.freedesktop.impl.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/>
      <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/>
      <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.Request">
    <method name="Close"/>
  </interface>
</node>)";

GVariant* startResults(const PortalAnswer& answer) {
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    GVariantBuilder streams;
    g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
    for (const PortalStream& stream : answer.streams) {
        GVariant* properties = g_variant_parse(G_VARIANT_TYPE("a{sv}"), stream.properties.c_str(),
                                               nullptr, nullptr, nullptr);
        g_variant_builder_add(&streams, "(u@a{sv})", stream.nodeId, properties);
        g_variant_unref(properties);
    }
    g_variant_builder_add(&results, "{sv}", "streams", g_variant_builder_end(&streams));
    return g_variant_new("(ua{sv})", answer.response, &results);
}

}  // namespace

struct PortalBackend::State {
    uint32_t cursorModes = 0;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* interfaces = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    std::thread thread;

    mutable std::mutex mutex;
    PortalAnswer answer;
    bool held = false;
    int dialogs = 0;
    int closedDialogs = 0;
    uint32_t types = 0;
    uint32_t cursorMode = 0;
    bool multiple = false;
    std::map<std::string, guint> sessions;  // session path to its registration
    // Of the backend's thread alone: the open dialogs by the path of their request.
    struct Dialog {
        guint registration = 0;
        GDBusMethodInvocation* invocation = nullptr;
    };
    std::map<std::string, Dialog> openDialogs;

    ~State() {
        g_dbus_node_info_unref(interfaces);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    void connect(const std::string& address);
    void callMethod(const char* path,
                    const char* interface,
                    const char* method,
                    GVariant* parameters,
                    GDBusMethodInvocation* invocation);
    guint registerObject(const char* path, const char* interface);
    void createSession(GVariant* parameters, GDBusMethodInvocation* invocation);
    void selectSources(GVariant* parameters, GDBusMethodInvocation* invocation);
    void openDialog(GVariant* parameters, GDBusMethodInvocation* invocation);
    void answerDialogs();
    void closeObject(const std::string& path, const char* interface);

    static void onCall(GDBusConnection*,
                       const char* /*sender*/,
                       const char* path,
                       const char* interface,
                       const char* method,
                       GVariant* parameters,
                       GDBusMethodInvocation* invocation,
                       gpointer data) {
        static_cast<State*>(data)->callMethod(path, interface, method, parameters, invocation);
    }
    static GVariant* onGet(GDBusConnection*,
                           const char* /*sender*/,
                           const char* /*path*/,
                           const char* interface,
                           const char* property,
                           GError**,
                           gpointer data) {
        const auto* self = static_cast<State*>(data);
        if (std::strcmp(property, "AvailableSourceTypes") == 0) {
            return g_variant_new_uint32(7);
        }
        if (std::strcmp(property, "AvailableCursorModes") == 0) {
            return g_variant_new_uint32(self->cursorModes);
        }
        const bool screenCast =
            std::strcmp(interface, "org.freedesktop.impl.portal.ScreenCast") == 0;
        return g_variant_new_uint32(screenCast ? 4 : 1);
    }
};

void PortalBackend::State::connect(const std::string& address) {
    GError* error = nullptr;
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("portal rig: no bus: " + message);
    }
    registerObject(kPath, "org.freedesktop.impl.portal.ScreenCast");
    GVariant* owned = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", kName, 4), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    guint32 result = 0;
    if (owned != nullptr) {
        g_variant_get(owned, "(u)", &result);
        g_variant_unref(owned);
    }
    if (result != 1) {
        throw std::runtime_error("portal rig: the backend's name is taken");
    }
}

guint PortalBackend::State::registerObject(const char* path, const char* interface) {
    static const GDBusInterfaceVTable kTable = {onCall, onGet, nullptr, {}};
    return g_dbus_connection_register_object(
        connection, path, g_dbus_node_info_lookup_interface(interfaces, interface), &kTable, this,
        nullptr, nullptr);
}

void PortalBackend::State::callMethod(const char* path,
                                      const char* interface,
                                      const char* method,
                                      GVariant* parameters,
                                      GDBusMethodInvocation* invocation) {
    if (std::strcmp(method, "CreateSession") == 0) {
        createSession(parameters, invocation);
    } else if (std::strcmp(method, "SelectSources") == 0) {
        selectSources(parameters, invocation);
    } else if (std::strcmp(method, "Start") == 0) {
        openDialog(parameters, invocation);
    } else {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        closeObject(path, interface);
    }
}

void PortalBackend::State::createSession(GVariant* parameters, GDBusMethodInvocation* invocation) {
    const char* path = nullptr;
    g_variant_get_child(parameters, 1, "&o", &path);
    const guint registration = registerObject(path, "org.freedesktop.impl.portal.Session");
    {
        const std::lock_guard lock(mutex);
        sessions[path] = registration;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ua{sv})", 0, nullptr));
}

void PortalBackend::State::selectSources(GVariant* parameters, GDBusMethodInvocation* invocation) {
    GVariant* options = g_variant_get_child_value(parameters, 3);
    {
        const std::lock_guard lock(mutex);
        gboolean several = FALSE;
        types = 0;
        cursorMode = 0;
        g_variant_lookup(options, "types", "u", &types);
        g_variant_lookup(options, "cursor_mode", "u", &cursorMode);
        g_variant_lookup(options, "multiple", "b", &several);
        multiple = several != FALSE;
    }
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ua{sv})", 0, nullptr));
}

void PortalBackend::State::openDialog(GVariant* parameters, GDBusMethodInvocation* invocation) {
    const char* path = nullptr;
    g_variant_get_child(parameters, 0, "&o", &path);
    openDialogs[path] = {registerObject(path, "org.freedesktop.impl.portal.Request"), invocation};
    bool wait = false;
    {
        const std::lock_guard lock(mutex);
        ++dialogs;
        wait = held;
    }
    if (!wait) {
        answerDialogs();
    }
}

void PortalBackend::State::answerDialogs() {
    PortalAnswer current;
    {
        const std::lock_guard lock(mutex);
        current = answer;
    }
    for (const auto& [path, dialog] : openDialogs) {
        g_dbus_method_invocation_return_value(dialog.invocation, startResults(current));
        g_dbus_connection_unregister_object(connection, dialog.registration);
    }
    openDialogs.clear();
}

void PortalBackend::State::closeObject(const std::string& path, const char* interface) {
    if (std::strcmp(interface, "org.freedesktop.impl.portal.Request") == 0) {
        const auto found = openDialogs.find(path);
        if (found != openDialogs.end()) {
            g_dbus_method_invocation_return_value(found->second.invocation,
                                                  g_variant_new("(ua{sv})", 1, nullptr));
            g_dbus_connection_unregister_object(connection, found->second.registration);
            openDialogs.erase(found);
            const std::lock_guard lock(mutex);
            ++closedDialogs;
        }
        return;
    }
    guint registration = 0;
    {
        const std::lock_guard lock(mutex);
        const auto found = sessions.find(path);
        if (found == sessions.end()) {
            return;
        }
        registration = found->second;
        sessions.erase(found);
    }
    g_dbus_connection_unregister_object(connection, registration);
}

PortalBackend::PortalBackend(const std::string& busAddress, uint32_t cursorModes)
    : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.cursorModes = cursorModes;
    // Objects report to the context that is the default where they are registered.
    g_main_context_push_thread_default(state.context);
    try {
        state.connect(busAddress);
    } catch (...) {
        g_main_context_pop_thread_default(state.context);
        if (state.connection != nullptr) {
            g_object_unref(state.connection);
        }
        throw;
    }
    g_main_context_pop_thread_default(state.context);
    state.thread = std::thread([&state] {
        g_main_context_push_thread_default(state.context);
        g_main_loop_run(state.loop);
        g_main_context_pop_thread_default(state.context);
    });
}

PortalBackend::~PortalBackend() {
    g_main_loop_quit(state_->loop);
    state_->thread.join();
    g_dbus_connection_close_sync(state_->connection, nullptr, nullptr);
    g_object_unref(state_->connection);
    // What the objects leave to be freed here holds the context.
    while (g_main_context_iteration(state_->context, FALSE) != FALSE) {
    }
}

void PortalBackend::setAnswer(PortalAnswer answer) {
    const std::lock_guard lock(state_->mutex);
    state_->answer = std::move(answer);
}

void PortalBackend::holdDialogs() {
    const std::lock_guard lock(state_->mutex);
    state_->held = true;
}

void PortalBackend::answerHeldDialogs() {
    {
        const std::lock_guard lock(state_->mutex);
        state_->held = false;
    }
    g_main_context_invoke(
        state_->context,
        [](gpointer data) -> gboolean {
            static_cast<State*>(data)->answerDialogs();
            return G_SOURCE_REMOVE;
        },
        state_.get());
}

void PortalBackend::closeSessions() {
    std::map<std::string, guint> closing;
    {
        const std::lock_guard lock(state_->mutex);
        closing.swap(state_->sessions);
    }
    for (const auto& [path, registration] : closing) {
        g_dbus_connection_emit_signal(state_->connection, nullptr, path.c_str(),
                                      "org.freedesktop.impl.portal.Session", "Closed", nullptr,
                                      nullptr);
        g_dbus_connection_unregister_object(state_->connection, registration);
    }
}

int PortalBackend::dialogCount() const {
    const std::lock_guard lock(state_->mutex);
    return state_->dialogs;
}

int PortalBackend::closedDialogCount() const {
    const std::lock_guard lock(state_->mutex);
    return state_->closedDialogs;
}

int PortalBackend::sessionCount() const {
    const std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->sessions.size());
}

uint32_t PortalBackend::requestedTypes() const {
    const std::lock_guard lock(state_->mutex);
    return state_->types;
}

uint32_t PortalBackend::requestedCursorMode() const {
    const std::lock_guard lock(state_->mutex);
    return state_->cursorMode;
}

bool PortalBackend::requestedMultiple() const {
    const std::lock_guard lock(state_->mutex);
    return state_->multiple;
}

uint32_t PortalBackend::nameOwner(const std::string& name) const {
    GVariant* answer = g_dbus_connection_call_sync(
        state_->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (answer == nullptr) {
        return 0;
    }
    guint32 owner = 0;
    g_variant_get(answer, "(u)", &owner);
    g_variant_unref(answer);
    return owner;
}

}  // namespace rig

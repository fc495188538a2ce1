#include "wayland/portal_acquisition.h"

#include <libportal/portal.h>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "base/unique_fd.h"
#include "wayland/portal_bus_session.h"
#include "wayland/portal_cursor_mode.h"
#include "wayland/portal_handles.h"

namespace pelora {
namespace {

// How far an acquisition is. It only moves on, and from each state to failed and to delivered.
enum class Stage {
    kCreatingSession,  // asking for the cursor modes first
    kShowingDialog,
    kAccepted,   // by the user: the remote is opened in a later round of the loop
    kFailed,     // the error is delivered in a later round
    kDelivered,  // or dropped; late callbacks only clean up behind themselves
};

// One acquisition. But for its construction it lives on the portal thread. Every callback that is
// under way holds a reference.
class Acquisition : public std::enable_shared_from_this<Acquisition> {
  public:
    Acquisition(PortalMainContext& context,
                const PortalScreencastWish& wish,
                PortalAcquireCallback callback)
        : context_(context), wish_(wish), callback_(std::move(callback)) {}
    Acquisition(const Acquisition&) = delete;
    Acquisition& operator=(const Acquisition&) = delete;

    bool makePortal();
    void begin();
    PortalAcquireCallback takeCallback() { return std::move(callback_); }

  private:
    using Reference = std::shared_ptr<Acquisition>;

    // What a C callback gets as its data, and gives back when it runs.
    gpointer reference() { return new Reference(shared_from_this()); }
    static Reference claim(gpointer data) {
        const std::unique_ptr<Reference> holder(static_cast<Reference*>(data));
        return *holder;
    }

    static void onCursorModes(GObject* source, GAsyncResult* result, gpointer data) noexcept;
    static void onSessionCreated(GObject* source, GAsyncResult* result, gpointer data) noexcept;
    static void onSessionStarted(GObject* source, GAsyncResult* result, gpointer data) noexcept;
    static void onPortalAppeared(GDBusConnection*,
                                 const char* name,
                                 const char* owner,
                                 gpointer data) noexcept;
    static void onPortalVanished(GDBusConnection*, const char* name, gpointer data) noexcept;
    static void onShutdown(GCancellable*, gpointer data) noexcept;

    void createSession();
    void accept();
    void fail(const GError* error);
    void finish();
    void openRemoteAndReadStreams();
    void recordError(const std::string& message);
    void deliver();
    // Ends the watching of the bus and what libportal still has under way for this acquisition.
    void letGo();

    PortalMainContext& context_;
    const PortalScreencastWish wish_;
    // Made with this object: its descriptor may be refused, and nothing may be thrown through GLib.
    const std::shared_ptr<SharingState> sharing_ = std::make_shared<SharingState>();
    uint32_t cursorMode_ = kPortalCursorHidden;
    PortalAcquireCallback callback_;
    Stage stage_ = Stage::kCreatingSession;
    GObjectPtr<GDBusConnection> bus_;
    GObjectPtr<XdpPortal> portal_;
    GObjectPtr<GCancellable> cancellable_;
    guint nameWatch_ = 0;
    gulong shutdownHandler_ = 0;
    bool portalSeen_ = false;
    std::optional<PortalSessionHandleWatch> handleWatch_;  // while the session is being created
    std::unique_ptr<PortalBusSession> session_;
    UniqueFd pipewireFd_;
    std::vector<PortalStreamRecord> streams_;
    std::string error_;
};

bool Acquisition::makePortal() {
    // On the portal thread, so that a bus connection which begins here reports to that thread.
    context_.call([this] {
        bus_ = connectSessionBus();
        portal_ = newPortal(bus_.get());
    });
    return portal_ != nullptr;
}

void Acquisition::begin() {
    cancellable_.reset(g_cancellable_new());
    shutdownHandler_ = g_signal_connect_data(context_.shutdown(), "cancelled",
                                             G_CALLBACK(onShutdown), this, nullptr, {});
    // libportal waits for ever for the answer of a frontend that died.
    nameWatch_ =
        g_bus_watch_name_on_connection(bus_.get(), kPortalName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       onPortalAppeared, onPortalVanished, this, nullptr);
    g_dbus_connection_call(
        bus_.get(), kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kScreenCastInterface, "AvailableCursorModes"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(), onCursorModes, reference());
}

void Acquisition::onCursorModes(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    const Reference self = claim(data);
    const GVariantPtr answer(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
    if (self->stage_ != Stage::kCreatingSession) {
        return;
    }
    // A portal too old to say, or none at all: creating the session tells.
    uint32_t modes = kPortalCursorMetadata;
    if (answer != nullptr) {
        GVariant* raw = nullptr;
        g_variant_get(answer.get(), "(v)", &raw);
        const GVariantPtr value(raw);
        if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) {
            modes = g_variant_get_uint32(value.get());
        }
    }
    self->cursorMode_ = self->wish_.embeddedPointer ? chooseEmbeddedCursorMode(modes)
                                                    : choosePortalCursorMode(modes);
    self->createSession();
}

void Acquisition::createSession() {
    linuxDebugLog("portal create screencast session");
    handleWatch_.emplace(bus_.get());
    xdp_portal_create_screencast_session(
        portal_.get(), static_cast<XdpOutputType>(wish_.outputTypes), XDP_SCREENCAST_FLAG_NONE,
        static_cast<XdpCursorMode>(cursorMode_), XDP_PERSIST_MODE_TRANSIENT, nullptr,
        cancellable_.get(), onSessionCreated, reference());
}

void Acquisition::onSessionCreated(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    const Reference self = claim(data);
    GError* rawError = nullptr;
    XdpSession* session =
        xdp_portal_create_screencast_session_finish(XDP_PORTAL(source), result, &rawError);
    const GErrorPtr error(rawError);
    const std::string handle = self->handleWatch_ ? self->handleWatch_->handle() : "";
    self->handleWatch_.reset();
    if (session == nullptr) {
        self->fail(error.get());
        return;
    }
    // libportal returns a second reference that is nobody's, and with it the session would never
    // be freed. A version that returns one is told by the count: nobody else knows the session yet.
    if (g_atomic_int_get(&G_OBJECT(session)->ref_count) > 1) {
        g_object_unref(session);
    }
    auto owned =
        std::make_unique<PortalBusSession>(self->bus_.get(), session, handle, self->sharing_);
    if (self->stage_ != Stage::kCreatingSession) {
        return;  // closes what nobody waits for any more
    }
    self->session_ = std::move(owned);
    self->stage_ = Stage::kShowingDialog;
    linuxDebugLog("portal session created; starting Share dialog");
    xdp_session_start(session, nullptr, self->cancellable_.get(), onSessionStarted,
                      self->reference());
}

void Acquisition::onSessionStarted(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    const Reference self = claim(data);
    GError* rawError = nullptr;
    const bool accepted = xdp_session_start_finish(XDP_SESSION(source), result, &rawError) != FALSE;
    const GErrorPtr error(rawError);
    if (accepted) {
        self->accept();
    } else {
        self->fail(error.get());
    }
}

void Acquisition::onPortalAppeared(GDBusConnection*,
                                   const char*,
                                   const char*,
                                   gpointer data) noexcept {
    static_cast<Acquisition*>(data)->portalSeen_ = true;
}

// Also called at once for a portal that isn't running yet and that the first call starts.
void Acquisition::onPortalVanished(GDBusConnection* bus, const char*, gpointer data) noexcept {
    const Reference self = static_cast<Acquisition*>(data)->shared_from_this();
    if (bus != nullptr && !self->portalSeen_) {
        return;
    }
    const char* text = bus == nullptr ? "the session bus ended" : "the portal left the session bus";
    const GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, text));
    self->fail(error.get());
}

void Acquisition::onShutdown(GCancellable*, gpointer data) noexcept {
    const Reference self = static_cast<Acquisition*>(data)->shared_from_this();
    self->stage_ = Stage::kDelivered;
    self->callback_ = nullptr;
    self->letGo();
    self->session_.reset();
    // The loop ends now: what closes the dialog has to be on its way before.
    g_dbus_connection_flush_sync(self->bus_.get(), nullptr, nullptr);
}

void Acquisition::accept() {
    if (stage_ != Stage::kShowingDialog) {
        return;
    }
    stage_ = Stage::kAccepted;
    linuxDebugLog("portal Share dialog accepted; deferring PipeWire open");
    context_.post([self = shared_from_this()] { self->finish(); });
}

// Of a session that is being created, or of its dialog; the first failure's words win.
void Acquisition::fail(const GError* error) {
    if (stage_ != Stage::kCreatingSession && stage_ != Stage::kShowingDialog) {
        return;
    }
    const bool creating = stage_ == Stage::kCreatingSession;
    std::string detail = creating ? "xdp_portal_create_screencast_session_finish failed"
                                  : "xdp_session_start_finish failed";
    if (error != nullptr && error->message != nullptr) {
        detail += std::string(": ") + error->message;
    }
    linuxDebugLog((creating ? "portal session create failed: " : "portal session start failed: ") +
                  detail);
    recordError(detail);
    stage_ = Stage::kFailed;
    context_.post([self = shared_from_this()] { self->finish(); });
}

void Acquisition::finish() {
    if (stage_ == Stage::kAccepted) {
        try {
            openRemoteAndReadStreams();
        } catch (const std::exception& failure) {
            recordError(failure.what());
        }
    }
    if (stage_ != Stage::kDelivered) {
        deliver();
    }
}

void Acquisition::openRemoteAndReadStreams() {
    linuxDebugLog("portal OpenPipeWireRemote after Share dialog");
    pipewireFd_.reset(portalScreencastOpenRemote(*session_));
    if (!pipewireFd_) {
        recordError("xdp_session_open_pipewire_remote failed");
    }
    GVariant* streams = xdp_session_get_streams(session_->get());
    if (streams == nullptr) {
        recordError("xdp_session_get_streams returned null");
        return;
    }
    streams_ = parsePortalStreams(streams, wish_.outputTypes);
    if (streams_.empty()) {
        recordError("portal screencast session returned no PipeWire streams");
    }
}

void Acquisition::recordError(const std::string& message) {
    if (error_.empty()) {
        error_ = message;
    }
}

void Acquisition::deliver() {
    stage_ = Stage::kDelivered;
    letGo();
    PortalScreencastAcquireResult result;
    result.pipewireFd = -1;
    if (error_.empty()) {
        result.pipewireFd = pipewireFd_.release();
        result.streams = std::move(streams_);
        result.cursorMode = cursorMode_;
        result.sharing = session_->sharing();
        result.sessionObject = session_.release();
    } else {
        pipewireFd_.reset();
        session_.reset();
    }
    portal_.reset();
    const PortalAcquireCallback callback = std::exchange(callback_, nullptr);
    try {
        callback(result, error_);
    } catch (const std::exception& failure) {
        // GLib's frames are below: nothing may be thrown through them.
        linuxDebugLog(std::string("portal acquisition callback failed: ") + failure.what());
    }
}

void Acquisition::letGo() {
    if (nameWatch_ != 0) {
        g_bus_unwatch_name(std::exchange(nameWatch_, 0));
    }
    if (shutdownHandler_ != 0) {
        g_signal_handler_disconnect(context_.shutdown(), std::exchange(shutdownHandler_, 0));
    }
    handleWatch_.reset();
    g_cancellable_cancel(cancellable_.get());
}

}  // namespace

void portalScreencastAcquireInteractiveAsync(PortalMainContext& context,
                                             const PortalScreencastWish& wish,
                                             PortalAcquireCallback callback) {
    if (wish.outputTypes == 0) {
        callback({}, "portalScreencastAcquireInteractive requires output types");
        return;
    }
    auto acquisition = std::make_shared<Acquisition>(context, wish, std::move(callback));
    if (!acquisition->makePortal()) {
        acquisition->takeCallback()({}, "xdp_portal_new failed");
        return;
    }
    context.post([acquisition = std::move(acquisition)] { acquisition->begin(); });
}

void portalScreencastReleaseSession(PortalMainContext& context, PortalBusSession* sessionObject) {
    if (sessionObject == nullptr) {
        throwContractError("portalScreencastReleaseSession requires sessionObject");
    }
    // There, because the session listens on that thread for the portal's signals.
    context.post([sessionObject] { delete sessionObject; });
}

int portalScreencastOpenRemote(const PortalBusSession& session) {
    return session.openRemote();
}

}  // namespace pelora

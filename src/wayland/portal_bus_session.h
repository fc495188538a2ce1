// One screencast session of the portal: its end, its remotes, its closing. Only for the .cpp files
// of this folder.
#pragma once

#include <memory>
#include <string>

#include "wayland/portal_handles.h"
#include "wayland/sharing_state.h"

namespace pelora {

// Lives on the portal thread, from construction to destruction.
class PortalBusSession {
  public:
    // Takes over one reference of `session`. `handle` is its path on the bus, by which it hears
    // that the portal closed it, which ends `sharing`; empty where that isn't known.
    PortalBusSession(GDBusConnection* bus,
                     XdpSession* session,
                     const std::string& handle,
                     std::shared_ptr<SharingState> sharing);
    // Closes the session, unless the portal has. The call has left the process when this returns:
    // the last reference to the bus may go with it, and what is still queued with that.
    ~PortalBusSession();
    PortalBusSession(const PortalBusSession&) = delete;
    PortalBusSession& operator=(const PortalBusSession&) = delete;

    XdpSession* get() const { return session_.get(); }
    // One more PipeWire remote, as a descriptor that the caller closes; -1 when the portal refuses,
    // or doesn't answer for five seconds.
    int openRemote() const;
    const std::shared_ptr<SharingState>& sharing() const { return sharing_; }

  private:
    static void onClosed(GDBusConnection*,
                         const char* sender,
                         const char* path,
                         const char* interface,
                         const char* signal,
                         GVariant* parameters,
                         gpointer data) noexcept;

    const GObjectPtr<GDBusConnection> bus_;
    const GObjectPtr<XdpSession> session_;
    const std::string handle_;
    const std::shared_ptr<SharingState> sharing_;
    guint subscription_ = 0;
    bool closedByPortal_ = false;
};

// Learns the path of the session that is being created: libportal keeps it to itself, but the
// portal's answer to the creation names it. Lives on the portal thread.
class PortalSessionHandleWatch {
  public:
    explicit PortalSessionHandleWatch(GDBusConnection* bus);
    ~PortalSessionHandleWatch();
    PortalSessionHandleWatch(const PortalSessionHandleWatch&) = delete;
    PortalSessionHandleWatch& operator=(const PortalSessionHandleWatch&) = delete;

    // Empty when none was seen, or several: the host may ask the portal for sessions of its own at
    // the same moment and over the same connection.
    std::string handle() const;

  private:
    static void onResponse(GDBusConnection*,
                           const char* sender,
                           const char* path,
                           const char* interface,
                           const char* signal,
                           GVariant* parameters,
                           gpointer data) noexcept;

    const GObjectPtr<GDBusConnection> bus_;
    std::string handle_;
    int seen_ = 0;
    guint subscription_ = 0;
};

}  // namespace pelora

// Asking the portal for a screencast: its session, its Share dialog, its PipeWire remote.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wayland/portal_main_context.h"
#include "wayland/portal_streams.h"
#include "wayland/sharing_state.h"

namespace pelora {

// A session on the bus; for these functions alone.
class PortalBusSession;

// What the user granted. On success the receiver owns the descriptor, which it closes, and the
// session, which it gives to portalScreencastReleaseSession(). On failure only the error counts.
struct PortalScreencastAcquireResult {
    int32_t pipewireFd = 0;  // -1 after a failure on the portal thread
    std::vector<PortalStreamRecord> streams;
    PortalBusSession* sessionObject = nullptr;
    uint32_t cursorMode = 0;  // kPortalCursor*, as it was asked for
    // Ended on the portal thread when the portal closes the session.
    std::shared_ptr<SharingState> sharing;
};

using PortalAcquireCallback =
    std::function<void(const PortalScreencastAcquireResult& result, const std::string& error)>;

// What is asked for.
struct PortalScreencastWish {
    uint32_t outputTypes = 0;  // kPortalSource* bits
    // Whether the compositor is to draw the pointer into the pictures.
    bool embeddedPointer = false;
};

// Opens the Share dialog and returns. `callback` is called exactly once: on the calling thread
// before this returns when no dialog can be opened (no output types, no session bus), else on the
// portal thread. It must not throw there. When `context` ends meanwhile, the dialog is closed and
// the callback dropped uncalled.
//
// A frontend that leaves the bus, or a bus that ends, while the dialog is open is a failure too.
// Throws "eventfd failed for portal screencast" or "eventfd failed for portal sharing" where the
// process has no descriptors left.
void portalScreencastAcquireInteractiveAsync(PortalMainContext& context,
                                             const PortalScreencastWish& wish,
                                             PortalAcquireCallback callback);

// Closes a session and destroys its object, on the portal thread, soon. Throws
// "portalScreencastReleaseSession requires sessionObject".
void portalScreencastReleaseSession(PortalMainContext& context, PortalBusSession* sessionObject);

// One more PipeWire remote of a session, as a descriptor that the caller closes; -1 when the portal
// refuses. On the portal thread; waits for the portal's answer, for five seconds at most.
int portalScreencastOpenRemote(const PortalBusSession& session);

}  // namespace pelora

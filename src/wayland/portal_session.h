// The portal session that is held, the streams it grants and the one that is selected.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/unique_fd.h"
#include "session/records.h"
#include "wayland/portal_main_context.h"
#include "wayland/portal_streams.h"
#include "wayland/sharing_state.h"

namespace pelora {

class PortalBusSession;
struct PortalScreencastWish;

// What is to be recorded.
struct PortalSelection {
    uint32_t nodeId = 0;
    bool isWindow = false;
    std::string devicePath;  // "portal-monitor:<node id>", for windows too
};

// Lives on the JS thread; the portal thread hands over what an acquisition brought. A session whose
// sharing has ended is given back at once, by the thread that learns of it: the portal thread, when
// the portal closes the session, or the capture thread, when the stream that it records goes.
class PortalSession {
  public:
    // Called with the error's text, empty after success; must not block.
    using Waiter = std::function<void(std::string error)>;

    PortalSession() = default;
    // Releases. An open Share dialog is closed and its waiters are dropped uncalled.
    ~PortalSession();
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    // Releases what is held and opens a Share dialog. While one is open, further waiters share it;
    // without `forceNew` a held session answers at once. Waiters are called in order of arrival, on
    // the portal thread (or here, for what fails or succeeds at once), never under a lock. On
    // success the first monitor, else the first window, is selected.
    void acquire(const PortalScreencastWish& wish, bool forceNew, Waiter waiter);
    // Nothing when none is held.
    void release();

    bool held() const;
    // Of what is held: kPortalCursor*, as it was asked for; 0 without.
    uint32_t cursorMode() const;
    // In the order of the portal.
    std::vector<PortalStreamRecord> streamsOfKind(PortalStreamKind kind) const;
    std::optional<PortalStreamRecord> findStream(uint32_t nodeId) const;

    // Null when none is held.
    std::shared_ptr<SharingState> sharing() const;

    // Forgets the size of the last selection.
    void select(uint32_t nodeId, bool isWindow);
    std::optional<PortalSelection> selection() const;
    // The size that rememberSize() got for this selection.
    std::optional<ResolutionRecord> rememberedSize() const;
    void rememberSize(ResolutionRecord size);

    // A PipeWire remote for one connection. Each connection gets a socket of its own, or the left
    // over conversation of an earlier one would reach it: the first recording the one that came
    // with the session, and nothing keeps that open beyond it, or the compositor would go on
    // capturing for nobody; everything else a new one. Where the portal refuses that before the
    // first recording, the session's own is given again and again, as a duplicate. Waits for the
    // portal. Empty without a session, and where nothing is to be had.
    UniqueFd remoteForRecording();
    UniqueFd remoteForQuery();

  private:
    // What the user granted.
    struct Held {
        PortalBusSession* object = nullptr;
        std::shared_ptr<SharingState> sharing;
        UniqueFd pipewireFd;
        uint32_t cursorMode = 0;
        bool remoteShared = false;  // the portal gives no further ones
        std::vector<PortalStreamRecord> streams;
        std::optional<PortalSelection> selection;
        std::optional<ResolutionRecord> size;
    };

    void finishAcquisition(Held granted, std::string error);
    void takeOver(Held granted);
    void releaseIf(const std::function<bool(const Held&)>& wanted);
    UniqueFd newRemote();

    mutable Mutex mutex_;
    std::optional<Held> held_ GUARDED_BY(mutex_);
    bool acquireInFlight_ GUARDED_BY(mutex_) = false;
    bool ended_ GUARDED_BY(mutex_) = false;
    std::vector<Waiter> waiters_ GUARDED_BY(mutex_);
    // Ends first: nothing runs on the portal thread after that.
    PortalMainContext context_;
};

}  // namespace pelora

#include "wayland/portal_session.h"

#include <fcntl.h>
#include <algorithm>
#include <exception>
#include <utility>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "wayland/portal_acquisition.h"
#include "wayland/portal_paths.h"

namespace pelora {
namespace {

PortalSelection selectionOf(uint32_t nodeId, bool isWindow) {
    return {nodeId, isWindow, portalMonitorPath(nodeId)};
}

std::optional<PortalSelection> defaultSelection(const std::vector<PortalStreamRecord>& streams) {
    for (const PortalStreamKind kind : {PortalStreamKind::Monitor, PortalStreamKind::Window}) {
        for (const PortalStreamRecord& stream : streams) {
            if (stream.kind == kind) {
                return selectionOf(stream.nodeId, kind == PortalStreamKind::Window);
            }
        }
    }
    return std::nullopt;
}

}  // namespace

PortalSession::~PortalSession() {
    {
        const MutexLock lock(mutex_);
        // What the user grants in this very moment is given back on the portal thread.
        ended_ = true;
        waiters_.clear();
    }
    release();
}

void PortalSession::acquire(const PortalScreencastWish& wish, bool forceNew, Waiter waiter) {
    bool answerNow = false;
    {
        const MutexLock lock(mutex_);
        answerNow = held_ && !forceNew && !acquireInFlight_;
        if (!answerNow) {
            waiters_.push_back(std::move(waiter));
            if (std::exchange(acquireInFlight_, true)) {
                return;
            }
        }
    }
    if (answerNow) {
        waiter("");  // NOLINT(bugprone-use-after-move): moved only when it isn't answered now
        return;
    }
    release();
    try {
        portalScreencastAcquireInteractiveAsync(
            context_, wish,
            [this](const PortalScreencastAcquireResult& result, const std::string& error) {
                Held granted;
                granted.object = result.sessionObject;
                granted.sharing = result.sharing;
                granted.cursorMode = result.cursorMode;
                // A failure may carry a descriptor that is none.
                granted.pipewireFd.reset(error.empty() ? result.pipewireFd : -1);
                granted.streams = result.streams;
                finishAcquisition(std::move(granted), error);
            });
    } catch (const std::exception& failure) {
        // No thread to be had, for one. The waiters get it, and the next call opens a dialog
        // instead of waiting for one that never was.
        finishAcquisition({}, failure.what());
    }
}

void PortalSession::finishAcquisition(Held granted, std::string error) {
    if (error.empty()) {
        PortalBusSession* object = granted.object;
        try {
            takeOver(std::move(granted));
        } catch (const std::exception& failure) {
            error = failure.what();
            if (object != nullptr) {
                portalScreencastReleaseSession(context_, object);
            }
        }
    }
    std::vector<Waiter> waiters;
    {
        const MutexLock lock(mutex_);
        acquireInFlight_ = false;
        waiters.swap(waiters_);
    }
    for (const Waiter& waiter : waiters) {
        try {
            waiter(error);
        } catch (const std::exception& failure) {
            // The others still wait, and GLib's frames are below.
            linuxDebugLog(std::string("portal session waiter failed: ") + failure.what());
        }
    }
}

void PortalSession::takeOver(Held granted) {
    if (granted.object == nullptr) {
        throwContractError("portal screencast session is null after acquire");
    }
    if (!granted.pipewireFd) {
        throwContractError("portal screencast pipewire fd is invalid after acquire");
    }
    granted.selection = defaultSelection(granted.streams);
    const std::shared_ptr<SharingState> sharing = granted.sharing;
    PortalBusSession* const object = granted.object;
    bool wanted = false;
    {
        const MutexLock lock(mutex_);
        wanted = !ended_;
        if (wanted) {
            held_ = std::move(granted);
        }
    }
    if (!wanted) {
        portalScreencastReleaseSession(context_, object);
        return;
    }
    sharing->whenEnded([this, ended = sharing.get()] {
        releaseIf([ended](const Held& held) { return held.sharing.get() == ended; });
    });
}

void PortalSession::release() {
    releaseIf([](const Held&) { return true; });
}

void PortalSession::releaseIf(const std::function<bool(const Held&)>& wanted) {
    std::optional<Held> released;
    {
        const MutexLock lock(mutex_);
        if (held_ && wanted(*held_)) {
            released.swap(held_);
        }
    }
    if (released) {
        portalScreencastReleaseSession(context_, released->object);
    }
}

bool PortalSession::held() const {
    const MutexLock lock(mutex_);
    return held_.has_value();
}

uint32_t PortalSession::cursorMode() const {
    const MutexLock lock(mutex_);
    return held_ ? held_->cursorMode : 0;
}

std::vector<PortalStreamRecord> PortalSession::streamsOfKind(PortalStreamKind kind) const {
    const MutexLock lock(mutex_);
    std::vector<PortalStreamRecord> found;
    if (held_) {
        std::copy_if(held_->streams.begin(), held_->streams.end(), std::back_inserter(found),
                     [&](const PortalStreamRecord& stream) { return stream.kind == kind; });
    }
    return found;
}

std::optional<PortalStreamRecord> PortalSession::findStream(uint32_t nodeId) const {
    const MutexLock lock(mutex_);
    if (held_) {
        for (const PortalStreamRecord& stream : held_->streams) {
            if (stream.nodeId == nodeId) {
                return stream;
            }
        }
    }
    return std::nullopt;
}

std::shared_ptr<SharingState> PortalSession::sharing() const {
    const MutexLock lock(mutex_);
    return held_ ? held_->sharing : nullptr;
}

void PortalSession::select(uint32_t nodeId, bool isWindow) {
    const MutexLock lock(mutex_);
    if (held_) {
        held_->selection = selectionOf(nodeId, isWindow);
        held_->size.reset();
    }
}

std::optional<PortalSelection> PortalSession::selection() const {
    const MutexLock lock(mutex_);
    return held_ ? held_->selection : std::nullopt;
}

std::optional<ResolutionRecord> PortalSession::rememberedSize() const {
    const MutexLock lock(mutex_);
    return held_ ? held_->size : std::nullopt;
}

void PortalSession::rememberSize(ResolutionRecord size) {
    const MutexLock lock(mutex_);
    if (held_) {
        held_->size = size;
    }
}

UniqueFd PortalSession::remoteForRecording() {
    {
        const MutexLock lock(mutex_);
        if (held_ && held_->pipewireFd && !held_->remoteShared) {
            return std::move(held_->pipewireFd);
        }
    }
    return newRemote();
}

UniqueFd PortalSession::remoteForQuery() {
    return newRemote();
}

UniqueFd PortalSession::newRemote() {
    UniqueFd remote;
    bool asked = false;
    if (held()) {
        // On the portal thread, where sessions end: what is held when the job begins lasts until
        // it is over.
        context_.call([&] {
            const PortalBusSession* object = nullptr;
            {
                const MutexLock lock(mutex_);
                object = held_ ? held_->object : nullptr;
            }
            if (object != nullptr) {
                asked = true;
                remote.reset(portalScreencastOpenRemote(*object));
            }
        });
    }
    if (asked && !remote) {
        const MutexLock lock(mutex_);
        if (held_ && held_->pipewireFd) {
            linuxDebugLog("portal gave no further PipeWire remote; sharing the session's own");
            held_->remoteShared = true;
            remote.reset(fcntl(held_->pipewireFd.get(), F_DUPFD_CLOEXEC, 0));
        }
    }
    return remote;
}

}  // namespace pelora

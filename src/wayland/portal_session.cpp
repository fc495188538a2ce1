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
    release();
}

void PortalSession::acquire(uint32_t outputTypes, bool forceNew, Waiter waiter) {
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
            context_, outputTypes,
            [this](const PortalScreencastAcquireResult& result, const std::string& error) {
                // A failure may carry a descriptor that is none.
                UniqueFd fd(error.empty() ? result.pipewireFd : -1);
                finishAcquisition(result.sessionObject, std::move(fd), result.streams, error);
            });
    } catch (const std::exception& failure) {
        // No thread to be had, for one. The waiters get it, and the next call opens a dialog
        // instead of waiting for one that never was.
        finishAcquisition(nullptr, UniqueFd(), {}, failure.what());
    }
}

void PortalSession::finishAcquisition(void* object,
                                      UniqueFd pipewireFd,
                                      std::vector<PortalStreamRecord> streams,
                                      std::string error) {
    if (error.empty()) {
        try {
            takeOver(object, std::move(pipewireFd), std::move(streams));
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

void PortalSession::takeOver(void* object,
                             UniqueFd pipewireFd,
                             std::vector<PortalStreamRecord> streams) {
    if (object == nullptr) {
        throwContractError("portal screencast session is null after acquire");
    }
    if (!pipewireFd) {
        throwContractError("portal screencast pipewire fd is invalid after acquire");
    }
    Held held;
    held.selection = defaultSelection(streams);
    held.object = object;
    held.pipewireFd = std::move(pipewireFd);
    held.streams = std::move(streams);
    const MutexLock lock(mutex_);
    held_ = std::move(held);
}

void PortalSession::release() {
    std::optional<Held> released;
    {
        const MutexLock lock(mutex_);
        released.swap(held_);
    }
    if (released) {
        portalScreencastReleaseSession(context_, released->object);
    }
}

bool PortalSession::held() const {
    const MutexLock lock(mutex_);
    return held_.has_value();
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
        if (held_ && !std::exchange(held_->remoteUsed, true)) {
            return UniqueFd(fcntl(held_->pipewireFd.get(), F_DUPFD_CLOEXEC, 0));
        }
    }
    return newRemote();
}

UniqueFd PortalSession::remoteForQuery() {
    return newRemote();
}

UniqueFd PortalSession::newRemote() {
    void* object = nullptr;
    {
        const MutexLock lock(mutex_);
        object = held_ ? held_->object : nullptr;
    }
    if (object == nullptr) {
        return UniqueFd();
    }
    // Not under the lock, for it waits. Only this thread releases sessions.
    UniqueFd remote(portalScreencastOpenRemote(context_, object));
    if (!remote) {
        linuxDebugLog("portal gave no further PipeWire remote; sharing the session's own");
        const MutexLock lock(mutex_);
        if (held_) {
            held_->remoteUsed = true;
            remote.reset(fcntl(held_->pipewireFd.get(), F_DUPFD_CLOEXEC, 0));
        }
    }
    return remote;
}

}  // namespace pelora

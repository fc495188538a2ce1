#include "wayland/sharing_state.h"

#include <sys/eventfd.h>
#include <utility>

#include "base/contract_error.h"

namespace pelora {

SharingState::SharingState() : event_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!event_) {
        throwContractError("eventfd failed for portal sharing");
    }
}

void SharingState::end() noexcept {
    std::function<void()> handler;
    {
        const MutexLock lock(mutex_);
        if (std::exchange(ended_, true)) {
            return;
        }
        handler.swap(handler_);
    }
    eventfd_write(event_.get(), 1);
    if (handler) {
        handler();
    }
}

bool SharingState::ended() const noexcept {
    const MutexLock lock(mutex_);
    return ended_;
}

void SharingState::whenEnded(std::function<void()> handler) {
    {
        const MutexLock lock(mutex_);
        if (!ended_) {
            handler_ = std::move(handler);
            return;
        }
    }
    handler();
}

}  // namespace pelora

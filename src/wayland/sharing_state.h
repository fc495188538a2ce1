// Whether the user still shares what a portal session granted.
#pragma once

#include <functional>

#include "base/mutex.h"
#include "base/unique_fd.h"

namespace pelora {

// Shared by all who use one session: the portal thread, the owner of the session, and the source
// that records it. Any thread.
class SharingState {
  public:
    // Throws "eventfd failed for portal sharing".
    SharingState();
    SharingState(const SharingState&) = delete;
    SharingState& operator=(const SharingState&) = delete;

    // For good; the first call counts.
    void end() noexcept;
    bool ended() const noexcept;
    // Called once, by the thread that calls end() and under no lock; here when that is over
    // already. Must not throw.
    void whenEnded(std::function<void()> handler);
    // Readable (poll(2)) from the end on. Borrowed.
    int descriptor() const noexcept { return event_.get(); }

  private:
    const UniqueFd event_;
    mutable Mutex mutex_;
    bool ended_ GUARDED_BY(mutex_) = false;
    std::function<void()> handler_ GUARDED_BY(mutex_);
};

}  // namespace pelora

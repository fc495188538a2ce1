// The thread on which everything of the portal runs, with a GLib main context of its own.
#pragma once

#include <functional>
#include <memory>

typedef struct _GCancellable GCancellable;

namespace pelora {

// libportal delivers its answers to the main context that was the calling thread's default. Giving
// it a private one, on a thread of ours, makes it work in hosts without a GLib loop (plain Node),
// and never runs a source of the host's.
//
// Constructed, used and destroyed on the owner's thread; post() and call() from the portal thread
// too.
class PortalMainContext {
  public:
    using Job = std::function<void()>;

    // Starts nothing: the thread begins with the first job.
    PortalMainContext();
    // Runs what was posted before, cancels shutdown() and ends the thread.
    ~PortalMainContext();
    PortalMainContext(const PortalMainContext&) = delete;
    PortalMainContext& operator=(const PortalMainContext&) = delete;

    // Queues a job for the portal thread, in order; it must not throw. From that thread itself this
    // defers it to a later round of the loop. The first one starts the thread, and throws "eventfd
    // failed for portal screencast" where the process has no descriptors left.
    void post(Job job);
    // Runs a job on the portal thread and waits for its end; it must not throw. From that thread
    // itself this runs it at once.
    void call(const Job& job);

    // Cancelled, on the portal thread, when the context ends. For the portal thread.
    GCancellable* shutdown() const;

  private:
    struct Thread;
    std::unique_ptr<Thread> thread_;
};

}  // namespace pelora

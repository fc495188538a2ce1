#include "wayland/portal_main_context.h"

#include <deque>
#include <future>
#include <thread>
#include <utility>

#include "base/contract_error.h"
#include "base/mutex.h"
#include "wayland/portal_handles.h"

namespace pelora {
namespace {

GMainContext* newMainContext() {
    if (!descriptorsAreLeft(kDescriptorsForGlib)) {
        throwContractError("eventfd failed for portal screencast");
    }
    return g_main_context_new();
}

}  // namespace

struct PortalMainContext::Thread {
    Thread();
    void wake();
    static gboolean runNextJob(gpointer data) noexcept;

    const GMainContextPtr context;
    const GMainLoopPtr loop;
    const GObjectPtr<GCancellable> shutdown;
    Mutex mutex;
    std::deque<Job> jobs GUARDED_BY(mutex);
    std::thread thread;
};

PortalMainContext::Thread::Thread()
    : context(newMainContext()),
      loop(g_main_loop_new(context.get(), FALSE)),
      shutdown(g_cancellable_new()) {
    thread = std::thread([this] {
        g_main_context_push_thread_default(context.get());
        g_main_loop_run(loop.get());
        // What was cancelled at the end still has its callbacks to run, which free what they hold.
        for (int round = 0; round < 100 && g_main_context_iteration(context.get(), FALSE);) {
            ++round;
        }
        g_main_context_pop_thread_default(context.get());
    });
}

// One source for each job, so that the loop's other sources get their turn in between.
void PortalMainContext::Thread::wake() {
    const GSourcePtr source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(source.get(), runNextJob, this, nullptr);
    g_source_attach(source.get(), context.get());
}

gboolean PortalMainContext::Thread::runNextJob(gpointer data) noexcept {
    auto* self = static_cast<Thread*>(data);
    Job job;
    {
        const MutexLock lock(self->mutex);
        job = std::move(self->jobs.front());
        self->jobs.pop_front();
    }
    job();
    return G_SOURCE_REMOVE;
}

PortalMainContext::PortalMainContext() = default;

PortalMainContext::~PortalMainContext() {
    if (thread_ == nullptr) {
        return;
    }
    Thread* thread = thread_.get();
    post([thread] {
        g_cancellable_cancel(thread->shutdown.get());
        g_main_loop_quit(thread->loop.get());
    });
    thread->thread.join();
}

void PortalMainContext::post(Job job) {
    if (thread_ == nullptr) {
        thread_ = std::make_unique<Thread>();
    }
    {
        const MutexLock lock(thread_->mutex);
        thread_->jobs.push_back(std::move(job));
    }
    thread_->wake();
}

void PortalMainContext::call(const Job& job) {
    if (thread_ != nullptr && g_main_context_is_owner(thread_->context.get()) != FALSE) {
        job();
        return;
    }
    std::promise<void> done;
    post([&job, &done] {
        job();
        done.set_value();
    });
    done.get_future().wait();
}

GCancellable* PortalMainContext::shutdown() const {
    return thread_->shutdown.get();
}

}  // namespace pelora

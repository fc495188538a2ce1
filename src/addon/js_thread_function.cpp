#include "addon/js_thread_function.h"

#include <utility>

namespace pelora {
namespace {

void requireOk(napi_env env, napi_status status) {
    if (status != napi_ok) {
        throw Napi::Error::New(env);
    }
}

}  // namespace

std::shared_ptr<JsThreadFunction> JsThreadFunction::create(Napi::Env env,
                                                           Napi::Function function,
                                                           const char* resourceName,
                                                           KeepsProcessAlive keepsProcessAlive) {
    std::shared_ptr<JsThreadFunction> self(new JsThreadFunction(env));
    self->open(function, resourceName, keepsProcessAlive, self);
    return self;
}

void JsThreadFunction::open(Napi::Function function,
                            const char* resourceName,
                            KeepsProcessAlive keepsAlive,
                            std::shared_ptr<JsThreadFunction> self) {
    // Node's side of the ownership: jobs and the finalizer may come after everybody else let go.
    auto nodesShare = std::make_unique<std::shared_ptr<JsThreadFunction>>(std::move(self));
    napi_threadsafe_function handle = nullptr;
    requireOk(env_, napi_create_threadsafe_function(
                        env_, function, nullptr, Napi::String::New(env_, resourceName), 0, 1,
                        nodesShare.get(), finalize, this, runJob, &handle));
    static_cast<void>(nodesShare.release());
    // Hooks run in the reverse order of their registration: this one, added after the hook that
    // Node's thread-safe function has for itself, runs before the handle dangles.
    hookIsInstalled_ = napi_add_env_cleanup_hook(env_, environmentEnds, this) == napi_ok;
    if (keepsAlive == KeepsProcessAlive::No) {
        napi_unref_threadsafe_function(env_, handle);
    }
    const MutexLock lock(mutex_);
    handle_ = handle;
}

bool JsThreadFunction::post(Job job) {
    auto data = std::make_unique<Job>(std::move(job));
    const MutexLock lock(mutex_);
    if (handle_ == nullptr ||
        napi_call_threadsafe_function(handle_, data.get(), napi_tsfn_nonblocking) != napi_ok) {
        return false;
    }
    static_cast<void>(data.release());
    ++pending_;
    return true;
}

void JsThreadFunction::release() {
    close(napi_tsfn_release);
}

void JsThreadFunction::close(napi_threadsafe_function_release_mode mode) {
    const MutexLock lock(mutex_);
    if (handle_ != nullptr) {
        napi_release_threadsafe_function(std::exchange(handle_, nullptr), mode);
    }
}

void JsThreadFunction::holdWhilePending(napi_env env) {
    const MutexLock lock(mutex_);
    if (env == env_ && pending_ > 0) {
        hold();
    }
}

void JsThreadFunction::holdUntilNextJob(napi_env env) {
    const MutexLock lock(mutex_);
    if (env == env_) {
        hold();
    }
}

void JsThreadFunction::hold() {
    if (handle_ != nullptr && !held_) {
        held_ = napi_ref_threadsafe_function(env_, handle_) == napi_ok;
    }
}

void JsThreadFunction::onJobTaken() {
    const MutexLock lock(mutex_);
    --pending_;
    if (pending_ == 0 && held_ && handle_ != nullptr) {
        napi_unref_threadsafe_function(env_, handle_);
        held_ = false;
    }
}

void JsThreadFunction::runJob(napi_env env,
                              napi_value function,
                              void* context,
                              void* data) noexcept {
    const std::unique_ptr<Job> job(static_cast<Job*>(data));
    static_cast<JsThreadFunction*>(context)->onJobTaken();
    // Without an environment Node only empties the queue.
    if (env != nullptr) {
        (*job)(env, function);
    }
}

void JsThreadFunction::finalize(napi_env env, void* self, void* /*context*/) noexcept {
    const std::unique_ptr<std::shared_ptr<JsThreadFunction>> nodesShare(
        static_cast<std::shared_ptr<JsThreadFunction>*>(self));
    JsThreadFunction& function = **nodesShare;
    function.close(napi_tsfn_abort);
    if (function.hookIsInstalled_) {
        napi_remove_env_cleanup_hook(env, environmentEnds, &function);
    }
}

void JsThreadFunction::environmentEnds(void* context) noexcept {
    auto* function = static_cast<JsThreadFunction*>(context);
    function->hookIsInstalled_ = false;
    function->close(napi_tsfn_abort);
}

}  // namespace pelora

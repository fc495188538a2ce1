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
                                                           const char* resourceName) {
    std::shared_ptr<JsThreadFunction> self(new JsThreadFunction(env));
    self->open(function, resourceName, self);
    return self;
}

void JsThreadFunction::open(Napi::Function function,
                            const char* resourceName,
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

void JsThreadFunction::keepAliveWhile(const std::atomic<int>& reasons, napi_env current) {
    {
        const MutexLock lock(mutex_);
        const bool wanted = reasons > 0;
        if (handle_ == nullptr || keepsAlive_ == wanted) {
            return;
        }
        if (current == env_) {
            const auto change =
                wanted ? napi_ref_threadsafe_function : napi_unref_threadsafe_function;
            if (change(env_, handle_) == napi_ok) {
                keepsAlive_ = wanted;
            }
            return;
        }
    }
    // Asks again there: it may have changed by then.
    post([this, &reasons](napi_env env, napi_value /*function*/) { keepAliveWhile(reasons, env); });
}

void JsThreadFunction::runJob(napi_env env,
                              napi_value function,
                              void* /*context*/,
                              void* data) noexcept {
    const std::unique_ptr<Job> job(static_cast<Job*>(data));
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

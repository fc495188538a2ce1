#include "addon/event_callback.h"

#include <utility>

namespace pelora {
namespace {

// Plain Node-API, as node-addon-api's errors can't be made in an environment that is terminating.
void callListener(napi_env env,
                  napi_value listener,
                  const EventCallback::MakeArgument& makeArgument) {
    napi_value receiver = nullptr;
    napi_value argument = makeArgument(env);
    if (argument == nullptr || napi_get_undefined(env, &receiver) != napi_ok) {
        return;
    }
    if (napi_call_function(env, receiver, listener, 1, &argument, nullptr) == napi_ok) {
        return;
    }
    // What the listener threw is the application's "uncaughtException", as for every other event
    // of Node; left pending, it would only be a deprecation warning.
    bool pending = false;
    napi_value thrown = nullptr;
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending &&
        napi_get_and_clear_last_exception(env, &thrown) == napi_ok) {
        napi_fatal_exception(env, thrown);
    }
}

}  // namespace

void EventCallback::set(std::shared_ptr<JsThreadFunction> function) {
    {
        const MutexLock lock(mutex_);
        wasRegistered_ = true;
        std::swap(function_, function);
    }
    if (function != nullptr) {
        function->release();
    }
}

std::shared_ptr<JsThreadFunction> EventCallback::current() const {
    const MutexLock lock(mutex_);
    return function_;
}

bool EventCallback::wasRegistered() const {
    const MutexLock lock(mutex_);
    return wasRegistered_;
}

void EventCallback::forget() {
    const MutexLock lock(mutex_);
    function_.reset();
}

bool EventCallback::queue(const MakeArgument& makeArgument,
                          const std::shared_ptr<void>& untilDelivered) {
    std::shared_ptr<JsThreadFunction> function = current();
    while (function != nullptr) {
        const bool queued = function->post(
            [this, function, makeArgument, untilDelivered](napi_env env, napi_value listener) {
                if (current() == function) {
                    callListener(env, listener, makeArgument);
                } else {
                    // Another listener was registered meanwhile, and only the latest is called.
                    queue(makeArgument, untilDelivered);
                }
            });
        if (queued) {
            return true;
        }
        // Released just now for another one, or its environment is gone.
        const std::shared_ptr<JsThreadFunction> latest = current();
        function = latest == function ? nullptr : latest;
    }
    return false;
}

}  // namespace pelora

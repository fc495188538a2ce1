#include "addon/recorder_context.h"

#include <functional>
#include <utility>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "detection/backend_factory.h"
#include "detection/detect_session_environment.h"

namespace pelora {
namespace {

// Makes the one argument of a callback, on the JS thread; null when Node-API refuses.
using MakeArgument = std::function<napi_value(napi_env env)>;

napi_value stringToNapi(napi_env env, const std::string& text) {
    napi_value value = nullptr;
    napi_create_string_utf8(env, text.data(), text.size(), &value);
    return value;
}

// Plain Node-API, as node-addon-api's errors can't be made in an environment that is terminating.
void callListener(napi_env env, napi_value listener, const MakeArgument& makeArgument) {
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

// Queues the event and returns. Without a listener, or with one whose environment is gone, the
// event is dropped.
void queueEvent(EventCallback& event, MakeArgument makeArgument) {
    const std::shared_ptr<JsThreadFunction> function = event.current();
    if (function == nullptr) {
        return;
    }
    function->post([&event, function, makeArgument = std::move(makeArgument)](napi_env env,
                                                                              napi_value listener) {
        if (event.current() == function) {
            callListener(env, listener, makeArgument);
            return;
        }
        // Another listener was registered meanwhile, and only the latest is called.
        queueEvent(event, makeArgument);
        if (const auto latest = event.current()) {
            latest->holdWhilePending(env);
        }
    });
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

LinuxRecorderContext& LinuxRecorderContext::instance() {
    static LinuxRecorderContext context;
    return context;
}

LinuxRecorderContext::LinuxRecorderContext()
    : environment_(detectSessionEnvironment()),
      backend_(createSessionBackend(environment_, *this)) {
    linuxDebugLog("LinuxRecorderContext: backend=" + sessionKindToString(environment_.kind));
}

LinuxRecorderContext::~LinuxRecorderContext() {
    // The process is exiting: no JavaScript will run again, but a recording is still brought to its
    // end, and reports it.
    for (EventCallback* event :
         {&screenRecordingComplete_, &screenRecordingStarted_, &recordingFailed_, &audioRms_}) {
        event->forget();
    }
}

SessionBackend* LinuxRecorderContext::backend() {
    if (backend_ == nullptr) {
        throwContractError("LinuxRecorderContext.backend called before backend initialization");
    }
    return backend_.get();
}

void LinuxRecorderContext::setScreenRecordingCompleteCallback(
    std::shared_ptr<JsThreadFunction> function) {
    screenRecordingComplete_.set(std::move(function));
}

void LinuxRecorderContext::setScreenRecordingStartedCallback(
    std::shared_ptr<JsThreadFunction> function) {
    screenRecordingStarted_.set(std::move(function));
}

void LinuxRecorderContext::setRecordingFailedCallback(std::shared_ptr<JsThreadFunction> function) {
    recordingFailed_.set(std::move(function));
}

void LinuxRecorderContext::setAudioRmsCallback(std::shared_ptr<JsThreadFunction> function) {
    audioRms_.set(std::move(function));
}

void LinuxRecorderContext::invokeScreenRecordingComplete(const std::string& outputPath) {
    if (!screenRecordingComplete_.wasRegistered()) {
        throwContractError(
            "invokeScreenRecordingComplete called without registerScreenRecordingCompleteCallback");
    }
    queueEvent(screenRecordingComplete_,
               [outputPath](napi_env env) { return stringToNapi(env, outputPath); });
}

void LinuxRecorderContext::invokeScreenRecordingStarted(int64_t timestampMs) {
    if (!screenRecordingStarted_.wasRegistered()) {
        return;
    }
    if (timestampMs < 0) {
        throwContractError(
            "invokeScreenRecordingStarted requires a non-negative wall-clock timestamp");
    }
    queueEvent(screenRecordingStarted_, [timestampMs](napi_env env) {
        napi_value value = nullptr;
        napi_create_double(env, static_cast<double>(timestampMs), &value);
        return value;
    });
}

void LinuxRecorderContext::invokeRecordingFailed(const std::string& message) {
    if (recordingFailed_.wasRegistered()) {
        queueEvent(recordingFailed_,
                   [message](napi_env env) { return stringToNapi(env, message); });
    } else {
        linuxDebugLog("invokeRecordingFailed called without callback: " + message);
    }
    // Whoever waits for the start needn't wait any longer, but for hearing of the failure. Posted
    // last, as the process may end by itself as soon as nothing is waited for.
    if (const auto started = screenRecordingStarted_.current()) {
        started->post([this](napi_env env, napi_value) { holdPendingEvents(env); });
    }
}

void LinuxRecorderContext::holdUntilStarted(napi_env env) {
    if (const auto started = screenRecordingStarted_.current()) {
        started->holdUntilNextJob(env);
    }
}

void LinuxRecorderContext::holdPendingEvents(napi_env env) {
    for (EventCallback* event :
         {&screenRecordingComplete_, &screenRecordingStarted_, &recordingFailed_}) {
        if (const auto function = event->current()) {
            function->holdWhilePending(env);
        }
    }
}

}  // namespace pelora

// The one function that may answer later.
#include <memory>

#include "addon/arguments.h"
#include "addon/backend_call.h"
#include "addon/exported_functions.h"
#include "addon/js_thread_function.h"
#include "addon/recorder_context.h"
#include "addon/recording_options_argument.h"
#include "detection/async_reselection.h"
#include "session/session_backend.h"

namespace pelora {
namespace {

// Plain Node-API: nothing of this can be reported when the environment is terminating.
void settle(napi_env env, napi_deferred deferred, const std::string& failure) {
    napi_value value = nullptr;
    if (failure.empty()) {
        if (napi_get_undefined(env, &value) == napi_ok) {
            napi_resolve_deferred(env, deferred, value);
        }
        return;
    }
    napi_value message = nullptr;
    if (napi_create_string_utf8(env, failure.data(), failure.size(), &message) == napi_ok &&
        napi_create_error(env, nullptr, message, &value) == napi_ok) {
        napi_reject_deferred(env, deferred, value);
    }
}

void startPicker(const std::string& kind,
                 bool embeddedPointer,
                 const std::function<void(std::string)>& completion) {
    try {
        LinuxRecorderContext::instance().withBackend(
            BackendGroup::Recording, [&](SessionBackend& backend) {
                reselectCaptureSourceAsync(backend, kind, embeddedPointer, completion);
            });
    } catch (const std::exception& failure) {
        // The caller has a Promise to look at, and only that.
        completion(failure.what());
    }
}

// A Promise that is settled when the user has answered the Share dialog.
Napi::Value reselectWithPicker(Napi::Env env, const std::string& kind, bool embeddedPointer) {
    napi_deferred deferred = nullptr;
    napi_value promise = nullptr;
    if (napi_create_promise(env, &deferred, &promise) != napi_ok) {
        throw Napi::Error::New(env);
    }
    // An open dialog keeps the process alive, as any pending input does.
    const auto jsThread = JsThreadFunction::create(env, Napi::Function(), "PortalReselect");
    startPicker(kind, embeddedPointer, [jsThread, deferred](const std::string& failure) {
        jsThread->post([deferred, failure](napi_env jsEnv, napi_value /*function*/) {
            settle(jsEnv, deferred, failure);
        });
        // What was posted still runs, and nothing can settle the Promise a second time.
        jsThread->release();
    });
    return Napi::Value(env, promise);
}

}  // namespace

Napi::Value reselectCaptureSource(const Napi::CallbackInfo& info) {
    requireArguments(info, 1, "reselectCaptureSource requires kind");
    const std::string kind = stringArgument(info, 0);
    const bool embeddedPointer = pickerCursorArgument(info, 1);
    if (LinuxRecorderContext::instance().sessionKind() == SessionKind::WaylandPortal) {
        return reselectWithPicker(info.Env(), kind, embeddedPointer);
    }
    WrapBackendCall(info.Env(), BackendGroup::Recording,
                    [&](SessionBackend& backend) { backend.reselectCaptureSource(kind); });
    return info.Env().Undefined();
}

}  // namespace pelora

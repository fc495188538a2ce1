// Pointer, keys and permissions.
#include "addon/backend_call.h"
#include "addon/exported_functions.h"
#include "addon/record_converters.h"
#include "session/session_backend.h"

namespace pelora {

Napi::Value startCursorTracking(const Napi::CallbackInfo& info) {
    WrapBackendCall(info.Env(), BackendGroup::Recording,
                    [](SessionBackend& backend) { backend.startCursorTracking(); });
    return info.Env().Undefined();
}

Napi::Value stopCursorTracking(const Napi::CallbackInfo& info) {
    const auto result =
        WrapBackendCall(info.Env(), BackendGroup::Recording,
                        [](SessionBackend& backend) { return backend.stopCursorTracking(); });
    return cursorDataToNapi(info.Env(), result);
}

Napi::Value startKeyboardTracking(const Napi::CallbackInfo& info) {
    WrapBackendCall(info.Env(), BackendGroup::Recording,
                    [](SessionBackend& backend) { backend.startKeyboardTracking(); });
    return info.Env().Undefined();
}

Napi::Value stopKeyboardTracking(const Napi::CallbackInfo& info) {
    const auto result =
        WrapBackendCall(info.Env(), BackendGroup::Recording,
                        [](SessionBackend& backend) { return backend.stopKeyboardTracking(); });
    return keyboardEntriesToNapi(info.Env(), result);
}

Napi::Value checkAllPermissions(const Napi::CallbackInfo& info) {
    const auto result =
        WrapBackendCall(info.Env(), BackendGroup::Questions,
                        [](SessionBackend& backend) { return backend.checkAllPermissions(); });
    return permissionsToNapi(info.Env(), result);
}

Napi::Value requestScreenRecordingPermission(const Napi::CallbackInfo& info) {
    const auto result = WrapBackendCall(
        info.Env(), BackendGroup::Questions,
        [](SessionBackend& backend) { return backend.requestScreenRecordingPermission(); });
    return Napi::Boolean::New(info.Env(), result);
}

}  // namespace pelora

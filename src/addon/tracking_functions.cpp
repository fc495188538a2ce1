// Pointer, keys and permissions.
#include "addon/backend_call.h"
#include "addon/exported_functions.h"
#include "addon/record_converters.h"
#include "session/session_backend.h"

namespace pelora {

Napi::Value startCursorTracking(const Napi::CallbackInfo& info) {
    return WrapBackendCall(info.Env(), [&](SessionBackend& backend) {
        backend.startCursorTracking();
        return info.Env().Undefined();
    });
}

Napi::Value stopCursorTracking(const Napi::CallbackInfo& info) {
    return WrapBackendCall(info.Env(), [&](SessionBackend& backend) {
        return cursorDataToNapi(info.Env(), backend.stopCursorTracking());
    });
}

Napi::Value startKeyboardTracking(const Napi::CallbackInfo& info) {
    return WrapBackendCall(info.Env(), [&](SessionBackend& backend) {
        backend.startKeyboardTracking();
        return info.Env().Undefined();
    });
}

Napi::Value stopKeyboardTracking(const Napi::CallbackInfo& info) {
    return WrapBackendCall(info.Env(), [&](SessionBackend& backend) {
        return keyboardEntriesToNapi(info.Env(), backend.stopKeyboardTracking());
    });
}

Napi::Value checkAllPermissions(const Napi::CallbackInfo& info) {
    return WrapBackendCall(info.Env(), [&](SessionBackend& backend) {
        return permissionsToNapi(info.Env(), backend.checkAllPermissions());
    });
}

Napi::Value requestScreenRecordingPermission(const Napi::CallbackInfo& info) {
    return WrapBackendCall(info.Env(), [&](SessionBackend& backend) {
        return Napi::Boolean::New(info.Env(), backend.requestScreenRecordingPermission());
    });
}

}  // namespace pelora

// The overlay, and the two functions that only other platforms give a meaning.
#include "addon/arguments.h"
#include "addon/backend_call.h"
#include "addon/exported_functions.h"
#include "session/session_backend.h"

namespace pelora {

Napi::Value showOverlay(const Napi::CallbackInfo& info) {
    requireArguments(info, 4, "showOverlay requires x, y, width, height");
    const double x = doubleArgument(info, 0);
    const double y = doubleArgument(info, 1);
    const double width = doubleArgument(info, 2);
    const double height = doubleArgument(info, 3);
    const std::string firstText = optionalStringArgument(info, 4);
    const std::string secondText = optionalStringArgument(info, 5);
    WrapBackendCall(info.Env(), BackendGroup::Overlay, [&](SessionBackend& backend) {
        backend.showOverlay(x, y, width, height, firstText, secondText);
    });
    return info.Env().Undefined();
}

Napi::Value hideOverlay(const Napi::CallbackInfo& info) {
    WrapBackendCall(info.Env(), BackendGroup::Overlay,
                    [](SessionBackend& backend) { backend.hideOverlay(); });
    return info.Env().Undefined();
}

Napi::Value updateOverlayPosition(const Napi::CallbackInfo& info) {
    requireArguments(info, 4, "updateOverlayPosition requires x, y, width, height");
    const double x = doubleArgument(info, 0);
    const double y = doubleArgument(info, 1);
    const double width = doubleArgument(info, 2);
    const double height = doubleArgument(info, 3);
    WrapBackendCall(info.Env(), BackendGroup::Overlay, [&](SessionBackend& backend) {
        backend.updateOverlayPosition(x, y, width, height);
    });
    return info.Env().Undefined();
}

Napi::Value isOverlayVisible(const Napi::CallbackInfo& info) {
    const auto result =
        WrapBackendCall(info.Env(), BackendGroup::Overlay,
                        [](SessionBackend& backend) { return backend.isOverlayVisible(); });
    return Napi::Boolean::New(info.Env(), result);
}

// The handle's bytes are never read.
Napi::Value attachSystemOverlayWindow(const Napi::CallbackInfo& info) {
    if (info.Length() < 1 || !info[0].IsBuffer()) {
        throw Napi::TypeError::New(
            info.Env(), "attachSystemOverlayWindow requires a native window handle Buffer");
    }
    return info.Env().Undefined();
}

Napi::Value detachSystemOverlayWindow(const Napi::CallbackInfo& info) {
    return info.Env().Undefined();
}

}  // namespace pelora

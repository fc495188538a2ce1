// What our own JavaScript needs beside the 33 functions.
#include "addon/backend_call.h"
#include "addon/exported_functions.h"
#include "addon/record_converters.h"
#include "session/session_backend.h"

namespace pelora {

// "x11" or "wayland-portal".
Napi::Value sessionKind(const Napi::CallbackInfo& info) {
    return Napi::String::New(info.Env(),
                             sessionKindToString(LinuxRecorderContext::instance().sessionKind()));
}

// setAudioDevice() takes no empty path, and a selection is kept: without this, whoever once
// recorded with sound could never record without again.
Napi::Value clearAudioDevice(const Napi::CallbackInfo& info) {
    WrapBackendCall(info.Env(), BackendGroup::Recording,
                    [](SessionBackend& backend) { backend.clearAudioDevice(); });
    return info.Env().Undefined();
}

// Waits for nobody: asked once a second, also while another thread stops the recording.
Napi::Value recordingLateness(const Napi::CallbackInfo& info) {
    return latenessToNapi(info.Env(), LinuxRecorderContext::instance().recordingLateness());
}

}  // namespace pelora

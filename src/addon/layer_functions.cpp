// What our own JavaScript needs beside the 33 functions.
#include "addon/exported_functions.h"
#include "addon/record_converters.h"
#include "addon/recorder_context.h"
#include "addon/recording_options_argument.h"
#include "session/session_environment.h"

namespace pelora {

// "x11" or "wayland-portal".
Napi::Value sessionKind(const Napi::CallbackInfo& info) {
    return Napi::String::New(info.Env(),
                             sessionKindToString(LinuxRecorderContext::instance().sessionKind()));
}

// Throws what startRecording() would say of these options: known before the user is asked for a
// source.
Napi::Value checkRecordingOptions(const Napi::CallbackInfo& info) {
    recordingOptionsArgument(info, 0);
    return info.Env().Undefined();
}

// Waits for nobody: asked once a second, also while another thread stops the recording.
Napi::Value recordingLateness(const Napi::CallbackInfo& info) {
    return latenessToNapi(info.Env(), LinuxRecorderContext::instance().recordingLateness());
}

}  // namespace pelora

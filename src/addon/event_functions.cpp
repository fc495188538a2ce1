// Registration of the listeners.
#include "addon/exported_functions.h"
#include "addon/recorder_context.h"

namespace pelora {
namespace {

using SetCallback = void (LinuxRecorderContext::*)(std::shared_ptr<JsThreadFunction>);

Napi::Value registerCallback(const Napi::CallbackInfo& info,
                             const char* refusal,
                             const char* resourceName,
                             SetCallback setCallback) {
    if (info.Length() < 1 || !info[0].IsFunction()) {
        throw Napi::Error::New(info.Env(), refusal);
    }
    (LinuxRecorderContext::instance().*
     setCallback)(JsThreadFunction::create(info.Env(), info[0].As<Napi::Function>(), resourceName));
    return info.Env().Undefined();
}

}  // namespace

Napi::Value registerScreenRecordingCompleteCallback(const Napi::CallbackInfo& info) {
    return registerCallback(info, "registerScreenRecordingCompleteCallback requires a function",
                            "ScreenRecordingComplete",
                            &LinuxRecorderContext::setScreenRecordingCompleteCallback);
}

Napi::Value registerScreenRecordingStartedCallback(const Napi::CallbackInfo& info) {
    return registerCallback(info, "registerScreenRecordingStartedCallback requires a function",
                            "ScreenRecordingStarted",
                            &LinuxRecorderContext::setScreenRecordingStartedCallback);
}

Napi::Value registerRecordingFailedCallback(const Napi::CallbackInfo& info) {
    return registerCallback(info, "registerRecordingFailedCallback requires a function",
                            "RecordingFailed", &LinuxRecorderContext::setRecordingFailedCallback);
}

Napi::Value registerAudioRMSChangedCallback(const Napi::CallbackInfo& info) {
    return registerCallback(info, "registerAudioRMSChangedCallback requires a function",
                            "AudioRMSChanged", &LinuxRecorderContext::setAudioRmsCallback);
}

}  // namespace pelora

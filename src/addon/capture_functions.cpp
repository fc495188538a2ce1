// Sources, devices and the recording itself.
#include "addon/arguments.h"
#include "addon/backend_call.h"
#include "addon/exported_functions.h"
#include "addon/record_converters.h"
#include "addon/recording_options_argument.h"
#include "session/session_backend.h"

namespace pelora {

Napi::Value startRecording(const Napi::CallbackInfo& info) {
    requireArguments(info, 3, "startRecording requires outputPath, fps, width");
    const std::string outputPath =
        pathArgument(info, 0, "startRecording requires outputPath without NUL");
    const int32_t fps = int32Argument(info, 1);
    const int32_t width = int32Argument(info, 2);
    const RecordingOptions options = recordingOptionsArgument(info, 3);
    beginRecording(info.Env(), [&](SessionBackend& backend) {
        // While one runs the backend refuses, in its own words and order.
        static_cast<void>(LinuxRecorderContext::instance().giveEventsToApplication(backend));
        backend.startRecording(outputPath, fps, width, options);
    });
    return info.Env().Undefined();
}

Napi::Value stopRecording(const Napi::CallbackInfo& info) {
    WrapBackendCall(info.Env(), BackendGroup::Recording,
                    [](SessionBackend& backend) { backend.stopRecording(); });
    return info.Env().Undefined();
}

Napi::Value pauseRecording(const Napi::CallbackInfo& info) {
    WrapBackendCall(info.Env(), BackendGroup::Recording,
                    [](SessionBackend& backend) { backend.pauseRecording(); });
    return info.Env().Undefined();
}

Napi::Value resumeRecording(const Napi::CallbackInfo& info) {
    WrapBackendCall(info.Env(), BackendGroup::Recording,
                    [](SessionBackend& backend) { backend.resumeRecording(); });
    return info.Env().Undefined();
}

Napi::Value getMonitorDevices(const Napi::CallbackInfo& info) {
    const auto result =
        WrapBackendCall(info.Env(), BackendGroup::Questions,
                        [](SessionBackend& backend) { return backend.getMonitorDevices(); });
    return monitorDevicesToNapi(info.Env(), result);
}

Napi::Value setMonitorSource(const Napi::CallbackInfo& info) {
    requireArguments(info, 1, "setMonitorSource requires devicePath");
    const std::string devicePath = stringArgument(info, 0);
    WrapBackendCall(info.Env(), BackendGroup::Recording,
                    [&](SessionBackend& backend) { backend.setMonitorSource(devicePath); });
    return info.Env().Undefined();
}

// An area can't be recorded; clearing it (a size that isn't positive) is accepted. x and y aren't
// read.
Napi::Value setCaptureRect(const Napi::CallbackInfo& info) {
    if (info.Length() < 4) {
        throw Napi::TypeError::New(info.Env(), "setCaptureRect requires x, y, width, height");
    }
    const int32_t width = int32Argument(info, 2);
    const int32_t height = int32Argument(info, 3);
    if (width > 0 && height > 0) {
        throw Napi::Error::New(info.Env(), "Area capture is not supported on Linux");
    }
    return info.Env().Undefined();
}

Napi::Value getWindowDevices(const Napi::CallbackInfo& info) {
    requireArguments(info, 1, "getWindowDevices requires skipWindowId");
    const int32_t skipWindowId = int32Argument(info, 0);
    const auto result = WrapBackendCall(
        info.Env(), BackendGroup::Questions,
        [&](SessionBackend& backend) { return backend.getWindowDevices(skipWindowId); });
    return windowDevicesToNapi(info.Env(), result);
}

Napi::Value setWindowSource(const Napi::CallbackInfo& info) {
    requireArguments(info, 1, "setWindowSource requires windowId");
    const int32_t windowId = int32Argument(info, 0);
    WrapBackendCall(info.Env(), BackendGroup::Recording,
                    [&](SessionBackend& backend) { backend.setWindowSource(windowId); });
    return info.Env().Undefined();
}

Napi::Value getAudioDevices(const Napi::CallbackInfo& info) {
    requireArguments(info, 1, "getAudioDevices requires type");
    const int32_t type = int32Argument(info, 0);
    const auto result =
        WrapBackendCall(info.Env(), BackendGroup::Questions,
                        [&](SessionBackend& backend) { return backend.getAudioDevices(type); });
    return audioDevicesToNapi(info.Env(), result);
}

Napi::Value setAudioDevice(const Napi::CallbackInfo& info) {
    requireArguments(info, 1, "setAudioDevice requires path");
    const std::string path = stringArgument(info, 0);
    WrapBackendCall(info.Env(), BackendGroup::Recording,
                    [&](SessionBackend& backend) { backend.setAudioDevice(path); });
    return info.Env().Null();
}

Napi::Value getCameraDevices(const Napi::CallbackInfo& info) {
    const auto result =
        WrapBackendCall(info.Env(), BackendGroup::Questions,
                        [](SessionBackend& backend) { return backend.getCameraDevices(); });
    return cameraDevicesToNapi(info.Env(), result);
}

Napi::Value setCameraSource(const Napi::CallbackInfo& info) {
    requireArguments(
        info, 4, "setCameraSource requires devicePath, cameraOutputPath, micDevicePath, pixelPath");
    const std::string devicePath = info[0].IsNull() ? "null" : stringArgument(info, 0);
    const std::string cameraOutputPath =
        pathArgument(info, 1, "setCameraSource requires cameraOutputPath without NUL");
    const std::string micDevicePath = stringArgument(info, 2);
    const std::string pixelPath = stringArgument(info, 3);
    WrapBackendCall(info.Env(), BackendGroup::Recording, [&](SessionBackend& backend) {
        backend.setCameraSource(devicePath, cameraOutputPath, micDevicePath, pixelPath);
    });
    return info.Env().Undefined();
}

Napi::Value getMonitorMaxResolution(const Napi::CallbackInfo& info) {
    const auto result =
        WrapBackendCall(info.Env(), BackendGroup::Recording,
                        [](SessionBackend& backend) { return backend.getMonitorMaxResolution(); });
    return resolutionToNapi(info.Env(), result);
}

Napi::Value getScreenSource(const Napi::CallbackInfo& info) {
    const auto result =
        WrapBackendCall(info.Env(), BackendGroup::Recording,
                        [](SessionBackend& backend) { return backend.getScreenSource(); });
    return screenSourceToNapi(info.Env(), result);
}

Napi::Value getWindowRect(const Napi::CallbackInfo& info) {
    requireArguments(info, 1, "getWindowRect requires windowId");
    const int32_t windowId = int32Argument(info, 0);
    const auto result =
        WrapBackendCall(info.Env(), BackendGroup::Questions,
                        [&](SessionBackend& backend) { return backend.getWindowRect(windowId); });
    return windowRectToNapi(info.Env(), result);
}

}  // namespace pelora

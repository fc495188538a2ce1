// The module's entry: detects the session, then exports the functions in a fixed order.
#include <napi.h>

#include <exception>

#include "addon/exported_functions.h"
#include "addon/recorder_context.h"

namespace pelora {
namespace {

struct ExportedFunction {
    const char* name;
    Napi::Value (*function)(const Napi::CallbackInfo& info);
};

constexpr ExportedFunction kExportedFunctions[] = {
    {"startRecording", startRecording},
    {"stopRecording", stopRecording},
    {"pauseRecording", pauseRecording},
    {"resumeRecording", resumeRecording},
    {"getMonitorDevices", getMonitorDevices},
    {"setMonitorSource", setMonitorSource},
    {"setCaptureRect", setCaptureRect},
    {"getWindowDevices", getWindowDevices},
    {"setWindowSource", setWindowSource},
    {"reselectCaptureSource", reselectCaptureSource},
    {"getAudioDevices", getAudioDevices},
    {"setAudioDevice", setAudioDevice},
    {"getCameraDevices", getCameraDevices},
    {"setCameraSource", setCameraSource},
    {"startCursorTracking", startCursorTracking},
    {"stopCursorTracking", stopCursorTracking},
    {"startKeyboardTracking", startKeyboardTracking},
    {"stopKeyboardTracking", stopKeyboardTracking},
    {"checkAllPermissions", checkAllPermissions},
    {"requestScreenRecordingPermission", requestScreenRecordingPermission},
    {"getMonitorMaxResolution", getMonitorMaxResolution},
    {"getScreenSource", getScreenSource},
    {"registerScreenRecordingCompleteCallback", registerScreenRecordingCompleteCallback},
    {"registerScreenRecordingStartedCallback", registerScreenRecordingStartedCallback},
    {"registerRecordingFailedCallback", registerRecordingFailedCallback},
    {"registerAudioRMSChangedCallback", registerAudioRMSChangedCallback},
    {"showOverlay", showOverlay},
    {"hideOverlay", hideOverlay},
    {"updateOverlayPosition", updateOverlayPosition},
    {"isOverlayVisible", isOverlayVisible},
    {"getWindowRect", getWindowRect},
    {"attachSystemOverlayWindow", attachSystemOverlayWindow},
    {"detachSystemOverlayWindow", detachSystemOverlayWindow},
};

Napi::Object exportFunctions(Napi::Env env, Napi::Object exports) {
    try {
        LinuxRecorderContext::initialize();
    } catch (const std::exception& failure) {
        // A machine without a usable session: require() throws what detection said, and may be
        // tried again once that is mended.
        throw Napi::Error::New(env, failure.what());
    }
    for (const ExportedFunction& exported : kExportedFunctions) {
        exports.Set(exported.name, Napi::Function::New(env, exported.function, exported.name));
    }
    return exports;
}

}  // namespace
}  // namespace pelora

using pelora::exportFunctions;
NODE_API_MODULE(MediaRecorder, exportFunctions)

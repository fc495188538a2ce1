// The module's entry: detects the session, then exports the functions in a fixed order.
#include <napi.h>
#include <unistd.h>

#include <exception>

#include "addon/exported_functions.h"
#include "addon/recorder_context.h"
#include "base/environment.h"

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

// Of use to lib/ only: in an object that no list of the exports shows.
constexpr const char* kLayerName = "layer";
constexpr ExportedFunction kLayerFunctions[] = {
    {"sessionKind", sessionKind},
    {"checkRecordingOptions", checkRecordingOptions},
    {"recordingLateness", recordingLateness},
    {"isBeingRecorded", isBeingRecorded},
    {"prepareListeners", prepareListeners},
    {"startPrepared", startPrepared},
    {"endPrepared", endPrepared},
};

// Node's main thread is the process's, and where `process.env.X = ...` reaches the environment: a
// worker has a copy of its own.
bool isMainThread() {
    return gettid() == getpid();
}

// At the end of a call, whichever way it ends.
class ApplyHold {
  public:
    explicit ApplyHold(napi_env env) : env_(env) {}
    ~ApplyHold() { LinuxRecorderContext::instance().hold().apply(env_); }
    ApplyHold(const ApplyHold&) = delete;
    ApplyHold& operator=(const ApplyHold&) = delete;

  private:
    const napi_env env_;
};

// Every exported function passes through here.
Napi::Value callExported(const Napi::CallbackInfo& info) {
    if (isMainThread()) {
        readEnvironment();
    }
    const ApplyHold hold(info.Env());
    return static_cast<const ExportedFunction*>(info.Data())->function(info);
}

template <size_t count>
void addFunctions(Napi::Env env, Napi::Object target, const ExportedFunction (&functions)[count]) {
    for (const ExportedFunction& exported : functions) {
        target.Set(exported.name, Napi::Function::New(env, callExported, exported.name,
                                                      const_cast<ExportedFunction*>(&exported)));
    }
}

Napi::Object exportFunctions(Napi::Env env, Napi::Object exports) {
    if (isMainThread()) {
        readEnvironment();
    }
    try {
        LinuxRecorderContext::initialize();
    } catch (const std::exception& failure) {
        // A machine without a usable session: require() throws what detection said, and may be
        // tried again once that is mended.
        throw Napi::Error::New(env, failure.what());
    }
    addFunctions(env, exports, kExportedFunctions);
    Napi::Object layer = Napi::Object::New(env);
    addFunctions(env, layer, kLayerFunctions);
    exports.DefineProperty(Napi::PropertyDescriptor::Value(kLayerName, layer, napi_default));
    return exports;
}

}  // namespace
}  // namespace pelora

using pelora::exportFunctions;
NODE_API_MODULE(MediaRecorder, exportFunctions)

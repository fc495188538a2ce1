// The 33 functions that JavaScript sees, and a few that only lib/ does. Each checks and converts
// its arguments, runs one operation of the backend and converts the result. JS thread.
#pragma once

#include <napi.h>

namespace pelora {

// capture_functions.cpp
Napi::Value startRecording(const Napi::CallbackInfo& info);
Napi::Value stopRecording(const Napi::CallbackInfo& info);
Napi::Value pauseRecording(const Napi::CallbackInfo& info);
Napi::Value resumeRecording(const Napi::CallbackInfo& info);
Napi::Value getMonitorDevices(const Napi::CallbackInfo& info);
Napi::Value setMonitorSource(const Napi::CallbackInfo& info);
Napi::Value setCaptureRect(const Napi::CallbackInfo& info);
Napi::Value getWindowDevices(const Napi::CallbackInfo& info);
Napi::Value setWindowSource(const Napi::CallbackInfo& info);
Napi::Value getAudioDevices(const Napi::CallbackInfo& info);
Napi::Value setAudioDevice(const Napi::CallbackInfo& info);
Napi::Value getCameraDevices(const Napi::CallbackInfo& info);
Napi::Value setCameraSource(const Napi::CallbackInfo& info);
Napi::Value getMonitorMaxResolution(const Napi::CallbackInfo& info);
Napi::Value getScreenSource(const Napi::CallbackInfo& info);
Napi::Value getWindowRect(const Napi::CallbackInfo& info);

// reselect_function.cpp
Napi::Value reselectCaptureSource(const Napi::CallbackInfo& info);

// tracking_functions.cpp
Napi::Value startCursorTracking(const Napi::CallbackInfo& info);
Napi::Value stopCursorTracking(const Napi::CallbackInfo& info);
Napi::Value startKeyboardTracking(const Napi::CallbackInfo& info);
Napi::Value stopKeyboardTracking(const Napi::CallbackInfo& info);
Napi::Value checkAllPermissions(const Napi::CallbackInfo& info);
Napi::Value requestScreenRecordingPermission(const Napi::CallbackInfo& info);

// event_functions.cpp
Napi::Value registerScreenRecordingCompleteCallback(const Napi::CallbackInfo& info);
Napi::Value registerScreenRecordingStartedCallback(const Napi::CallbackInfo& info);
Napi::Value registerRecordingFailedCallback(const Napi::CallbackInfo& info);
Napi::Value registerAudioRMSChangedCallback(const Napi::CallbackInfo& info);

// layer_functions.cpp: for our own JavaScript above the 33, not for the application's
Napi::Value sessionKind(const Napi::CallbackInfo& info);
Napi::Value recordingLateness(const Napi::CallbackInfo& info);
Napi::Value checkRecordingOptions(const Napi::CallbackInfo& info);
Napi::Value isBeingRecorded(const Napi::CallbackInfo& info);
Napi::Value prepareListeners(const Napi::CallbackInfo& info);
Napi::Value startPrepared(const Napi::CallbackInfo& info);
Napi::Value endPrepared(const Napi::CallbackInfo& info);

// overlay_functions.cpp
Napi::Value showOverlay(const Napi::CallbackInfo& info);
Napi::Value hideOverlay(const Napi::CallbackInfo& info);
Napi::Value updateOverlayPosition(const Napi::CallbackInfo& info);
Napi::Value isOverlayVisible(const Napi::CallbackInfo& info);
Napi::Value attachSystemOverlayWindow(const Napi::CallbackInfo& info);
Napi::Value detachSystemOverlayWindow(const Napi::CallbackInfo& info);

}  // namespace pelora

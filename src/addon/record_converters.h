// Records of the backend as plain JavaScript objects and arrays. JS thread.
#pragma once

#include <napi.h>

#include <vector>

#include "session/records.h"

namespace pelora {

// Arrays keep the order of the vectors; an empty vector is an empty array. Every converter throws
// Napi::Error when Node-API fails.
Napi::Value monitorDevicesToNapi(Napi::Env env, const std::vector<MonitorDeviceRecord>& records);
Napi::Value windowDevicesToNapi(Napi::Env env, const std::vector<WindowDeviceRecord>& records);
Napi::Value audioDevicesToNapi(Napi::Env env, const std::vector<AudioDeviceRecord>& records);
Napi::Value cameraDevicesToNapi(Napi::Env env, const std::vector<CameraDeviceRecord>& records);
Napi::Value cursorDataToNapi(Napi::Env env, const CursorDataRecord& record);
Napi::Value keyboardEntriesToNapi(Napi::Env env, const std::vector<KeyboardEntryRecord>& records);
Napi::Value permissionsToNapi(Napi::Env env, const PermissionsStatus& record);
// null when the record isn't valid.
Napi::Value windowRectToNapi(Napi::Env env, const WindowRectResult& record);
Napi::Value resolutionToNapi(Napi::Env env, const ResolutionRecord& record);
Napi::Value latenessToNapi(Napi::Env env, const RecordingLatenessRecord& record);
Napi::Value screenSourceToNapi(Napi::Env env, const ScreenSourceRecord& record);

}  // namespace pelora

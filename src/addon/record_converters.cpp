#include "addon/record_converters.h"

#include <algorithm>

namespace pelora {
namespace {

template <typename Record, typename Convert>
Napi::Value arrayOf(Napi::Env env, const std::vector<Record>& records, Convert convert) {
    Napi::Array array = Napi::Array::New(env, records.size());
    for (size_t index = 0; index < records.size(); ++index) {
        // A scope for each entry: a long cursor track must not hold a handle for each value.
        const Napi::HandleScope scope(env);
        array.Set(static_cast<uint32_t>(index), convert(env, records[index]));
    }
    return array;
}

Napi::Object positionToNapi(Napi::Env env, double x, double y) {
    Napi::Object position = Napi::Object::New(env);
    position.Set("x", x);
    position.Set("y", y);
    return position;
}

Napi::Object monitorToNapi(Napi::Env env, const MonitorDeviceRecord& record) {
    Napi::Object object = Napi::Object::New(env);
    object.Set("path", record.path);
    object.Set("title", record.title);
    object.Set("uniqueId", record.uniqueId);
    return object;
}

Napi::Object windowToNapi(Napi::Env env, const WindowDeviceRecord& record) {
    Napi::Object rect = Napi::Object::New(env);
    rect.Set("left", record.left);
    rect.Set("top", record.top);
    rect.Set("right", record.right);
    rect.Set("bottom", record.bottom);
    Napi::Object object = Napi::Object::New(env);
    object.Set("windowId", record.windowId);
    object.Set("title", record.title);
    object.Set("rect", rect);
    object.Set("icon", record.icon);
    return object;
}

Napi::Object audioDeviceToNapi(Napi::Env env, const AudioDeviceRecord& record) {
    Napi::Object object = Napi::Object::New(env);
    object.Set("path", record.path);
    object.Set("title", record.title);
    return object;
}

Napi::Object cameraToNapi(Napi::Env env, const CameraDeviceRecord& record) {
    Napi::Object object = Napi::Object::New(env);
    object.Set("path", record.path);
    object.Set("title", record.title);
    object.Set("name", record.name);
    object.Set("uniqueId", record.uniqueId);
    object.Set("deviceId", record.deviceId);
    return object;
}

// Ten minutes with a pointer are 600,000 entries. Made by one call for each property they take a
// second, during which the host stands still; the engine makes them five times as fast.
constexpr const char* kMovementEntries =
    "(entries, first, values, count) => {"
    "  for (let index = 0; index < count; ++index) {"
    "    const at = index * 4;"
    "    entries[first + index] = {"
    "      position: { x: values[at], y: values[at + 1] },"
    "      state: values[at + 2],"
    "      timestamp: values[at + 3],"
    "    };"
    "  }"
    "}";

Napi::Array movementToNapi(Napi::Env env, const std::vector<CursorMovementSample>& samples) {
    constexpr size_t kMostInACall = 16384;
    Napi::Array entries = Napi::Array::New(env, samples.size());
    const auto makeEntries = env.RunScript(kMovementEntries).As<Napi::Function>();
    auto values = Napi::Float64Array::New(env, std::min(samples.size(), kMostInACall) * 4);
    for (size_t first = 0; first < samples.size(); first += kMostInACall) {
        const Napi::HandleScope scope(env);
        const size_t count = std::min(samples.size() - first, kMostInACall);
        double* value = values.Data();
        for (size_t index = first; index < first + count; ++index) {
            *value++ = samples[index].x;
            *value++ = samples[index].y;
            *value++ = samples[index].state;
            *value++ = samples[index].timestamp;
        }
        makeEntries.Call({entries, Napi::Number::New(env, static_cast<double>(first)), values,
                          Napi::Number::New(env, static_cast<double>(count))});
    }
    return entries;
}

// The order of the properties isn't that of the record's fields.
Napi::Object clickToNapi(Napi::Env env, const CursorClickSample& sample) {
    Napi::Object object = Napi::Object::New(env);
    object.Set("position", positionToNapi(env, sample.x, sample.y));
    object.Set("amount", sample.amount);
    object.Set("type", sample.type);
    object.Set("timestamp", sample.timestamp);
    return object;
}

Napi::Object keyboardEntryToNapi(Napi::Env env, const KeyboardEntryRecord& record) {
    Napi::Object object = Napi::Object::New(env);
    object.Set("vkCode", record.vkCode);
    object.Set("keyDown", record.keyDown);
    object.Set("timestamp", record.timestamp);
    return object;
}

}  // namespace

Napi::Value monitorDevicesToNapi(Napi::Env env, const std::vector<MonitorDeviceRecord>& records) {
    return arrayOf(env, records, monitorToNapi);
}

Napi::Value windowDevicesToNapi(Napi::Env env, const std::vector<WindowDeviceRecord>& records) {
    return arrayOf(env, records, windowToNapi);
}

Napi::Value audioDevicesToNapi(Napi::Env env, const std::vector<AudioDeviceRecord>& records) {
    return arrayOf(env, records, audioDeviceToNapi);
}

Napi::Value cameraDevicesToNapi(Napi::Env env, const std::vector<CameraDeviceRecord>& records) {
    return arrayOf(env, records, cameraToNapi);
}

Napi::Value cursorDataToNapi(Napi::Env env, const CursorDataRecord& record) {
    Napi::Object object = Napi::Object::New(env);
    object.Set("movement", movementToNapi(env, record.movement));
    object.Set("clicks", arrayOf(env, record.clicks, clickToNapi));
    return object;
}

Napi::Value keyboardEntriesToNapi(Napi::Env env, const std::vector<KeyboardEntryRecord>& records) {
    return arrayOf(env, records, keyboardEntryToNapi);
}

Napi::Value permissionsToNapi(Napi::Env env, const PermissionsStatus& record) {
    Napi::Object object = Napi::Object::New(env);
    object.Set("screenRecording", record.screenRecording);
    object.Set("inputMonitoring", record.inputMonitoring);
    object.Set("camera", record.camera);
    object.Set("microphone", record.microphone);
    object.Set("systemAudio", record.systemAudio);
    return object;
}

Napi::Value windowRectToNapi(Napi::Env env, const WindowRectResult& record) {
    if (!record.valid) {
        return env.Null();
    }
    Napi::Object object = Napi::Object::New(env);
    object.Set("x", record.x);
    object.Set("y", record.y);
    object.Set("width", record.width);
    object.Set("height", record.height);
    return object;
}

Napi::Value resolutionToNapi(Napi::Env env, const ResolutionRecord& record) {
    Napi::Object object = Napi::Object::New(env);
    object.Set("width", record.width);
    object.Set("height", record.height);
    return object;
}

Napi::Value screenSourceToNapi(Napi::Env env, const ScreenSourceRecord& record) {
    Napi::Object object = Napi::Object::New(env);
    object.Set("type", record.type);
    object.Set("id", record.id);
    object.Set("width", record.width);
    object.Set("height", record.height);
    return object;
}

}  // namespace pelora

#include "addon/record_converters.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace pelora {
namespace {

// A record's form in JavaScript is a table: names in their order, each with the field it shows, or
// with a table of its own where fields stand together in an object.
template <typename Field>
struct Property {
    const char* name;
    Field field;
};
template <typename Field>
Property(const char*, Field) -> Property<Field>;

constexpr std::tuple kMonitor{
    Property{"path", &MonitorDeviceRecord::path},
    Property{"title", &MonitorDeviceRecord::title},
    Property{"uniqueId", &MonitorDeviceRecord::uniqueId},
};

constexpr std::tuple kWindow{
    Property{"windowId", &WindowDeviceRecord::windowId},
    Property{"title", &WindowDeviceRecord::title},
    Property{"rect",
             std::tuple{
                 Property{"left", &WindowDeviceRecord::left},
                 Property{"top", &WindowDeviceRecord::top},
                 Property{"right", &WindowDeviceRecord::right},
                 Property{"bottom", &WindowDeviceRecord::bottom},
             }},
    Property{"icon", &WindowDeviceRecord::icon},
};

constexpr std::tuple kAudioDevice{
    Property{"path", &AudioDeviceRecord::path},
    Property{"title", &AudioDeviceRecord::title},
};

constexpr std::tuple kCamera{
    Property{"path", &CameraDeviceRecord::path},
    Property{"title", &CameraDeviceRecord::title},
    Property{"name", &CameraDeviceRecord::name},
    Property{"uniqueId", &CameraDeviceRecord::uniqueId},
    Property{"deviceId", &CameraDeviceRecord::deviceId},
};

constexpr std::tuple kClick{
    Property{"position",
             std::tuple{
                 Property{"x", &CursorClickSample::x},
                 Property{"y", &CursorClickSample::y},
             }},
    Property{"amount", &CursorClickSample::amount},
    Property{"type", &CursorClickSample::type},
    Property{"timestamp", &CursorClickSample::timestamp},
};

constexpr std::tuple kKeyboardEntry{
    Property{"vkCode", &KeyboardEntryRecord::vkCode},
    Property{"keyDown", &KeyboardEntryRecord::keyDown},
    Property{"timestamp", &KeyboardEntryRecord::timestamp},
};

constexpr std::tuple kPermissions{
    Property{"screenRecording", &PermissionsStatus::screenRecording},
    Property{"inputMonitoring", &PermissionsStatus::inputMonitoring},
    Property{"camera", &PermissionsStatus::camera},
    Property{"microphone", &PermissionsStatus::microphone},
    Property{"systemAudio", &PermissionsStatus::systemAudio},
};

constexpr std::tuple kWindowRect{
    Property{"x", &WindowRectResult::x},
    Property{"y", &WindowRectResult::y},
    Property{"width", &WindowRectResult::width},
    Property{"height", &WindowRectResult::height},
};

constexpr std::tuple kResolution{
    Property{"width", &ResolutionRecord::width},
    Property{"height", &ResolutionRecord::height},
};

constexpr std::tuple kLateness{
    Property{"pictures", &RecordingLatenessRecord::latePictures},
    Property{"worstMs", &RecordingLatenessRecord::worstLateMs},
    Property{"soundDroppedMs", &RecordingLatenessRecord::soundDroppedMs},
    Property{"skippedPictures", &RecordingLatenessRecord::skippedPictures},
};

constexpr std::tuple kScreenSource{
    Property{"type", &ScreenSourceRecord::type},
    Property{"id", &ScreenSourceRecord::id},
    Property{"width", &ScreenSourceRecord::width},
    Property{"height", &ScreenSourceRecord::height},
};

template <typename Record, typename Value>
Napi::Value valueOf(Napi::Env env, const Record& record, Value Record::*field) {
    return Napi::Value::From(env, record.*field);
}

template <typename Record, typename... Fields>
Napi::Value valueOf(Napi::Env env,
                    const Record& record,
                    const std::tuple<Property<Fields>...>& properties) {
    Napi::Object object = Napi::Object::New(env);
    std::apply(
        [&](const auto&... property) {
            (object.Set(property.name, valueOf(env, record, property.field)), ...);
        },
        properties);
    return object;
}

template <typename Record, typename Table>
Napi::Value arrayOf(Napi::Env env, const std::vector<Record>& records, const Table& table) {
    Napi::Array array = Napi::Array::New(env, records.size());
    for (size_t index = 0; index < records.size(); ++index) {
        // A scope for each entry: a long cursor track must not hold a handle for each value.
        const Napi::HandleScope scope(env);
        array.Set(static_cast<uint32_t>(index), valueOf(env, records[index], table));
    }
    return array;
}

// Ten minutes with a pointer are 600,000 entries, during whose making the host stands still: 0.2 s
// by the engine itself, 0.8 s by Node-API with names made once, 1.3 s by tables like the others.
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

}  // namespace

Napi::Value monitorDevicesToNapi(Napi::Env env, const std::vector<MonitorDeviceRecord>& records) {
    return arrayOf(env, records, kMonitor);
}

Napi::Value windowDevicesToNapi(Napi::Env env, const std::vector<WindowDeviceRecord>& records) {
    return arrayOf(env, records, kWindow);
}

Napi::Value audioDevicesToNapi(Napi::Env env, const std::vector<AudioDeviceRecord>& records) {
    return arrayOf(env, records, kAudioDevice);
}

Napi::Value cameraDevicesToNapi(Napi::Env env, const std::vector<CameraDeviceRecord>& records) {
    return arrayOf(env, records, kCamera);
}

Napi::Value cursorDataToNapi(Napi::Env env, const CursorDataRecord& record) {
    Napi::Object object = Napi::Object::New(env);
    object.Set("movement", movementToNapi(env, record.movement));
    object.Set("clicks", arrayOf(env, record.clicks, kClick));
    return object;
}

Napi::Value keyboardEntriesToNapi(Napi::Env env, const std::vector<KeyboardEntryRecord>& records) {
    return arrayOf(env, records, kKeyboardEntry);
}

Napi::Value permissionsToNapi(Napi::Env env, const PermissionsStatus& record) {
    return valueOf(env, record, kPermissions);
}

Napi::Value windowRectToNapi(Napi::Env env, const WindowRectResult& record) {
    return record.valid ? valueOf(env, record, kWindowRect) : env.Null();
}

Napi::Value resolutionToNapi(Napi::Env env, const ResolutionRecord& record) {
    return valueOf(env, record, kResolution);
}

Napi::Value latenessToNapi(Napi::Env env, const RecordingLatenessRecord& record) {
    return valueOf(env, record, kLateness);
}

Napi::Value screenSourceToNapi(Napi::Env env, const ScreenSourceRecord& record) {
    return valueOf(env, record, kScreenSource);
}

}  // namespace pelora

#include "addon/recording_options_argument.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "writer_wire/encoder_options.h"

namespace pelora {
namespace {

constexpr double kLeastGainDb = -60;
constexpr double kLargestGainDb = 60;
constexpr int32_t kLargestNumber = std::numeric_limits<int32_t>::max();

[[noreturn]] void refuse(Napi::Env env,
                         const std::string& reason,
                         const char* function = "startRecording") {
    throw Napi::Error::New(env, std::string(function) + " options: " + reason);
}

// Made by {} or with a prototype of null, in any realm: nothing stands above its prototype.
bool isPlainObject(const Napi::Value& value) {
    if (!value.IsObject() || value.IsFunction() || value.IsArray()) {
        return false;
    }
    const Napi::Env env = value.Env();
    napi_value prototype = nullptr;
    napi_value above = nullptr;
    if (napi_get_prototype(env, value, &prototype) != napi_ok) {
        return false;
    }
    if (Napi::Value(env, prototype).IsNull()) {
        return true;
    }
    return napi_get_prototype(env, prototype, &above) == napi_ok &&
           Napi::Value(env, above).IsNull();
}

// One option: its value and the name by which the user knows it.
struct Option {
    Napi::Env env;
    std::string name;
    Napi::Value value;

    [[noreturn]] void mustBe(const std::string& what) const {
        refuse(env, name + " must be " + what);
    }
    bool boolean() const {
        if (!value.IsBoolean()) {
            mustBe("true or false");
        }
        return value.As<Napi::Boolean>();
    }
    std::string text(const char* what) const {
        if (!value.IsString()) {
            mustBe(what);
        }
        std::string text = value.As<Napi::String>();
        if (text.find('\0') != std::string::npos) {
            mustBe("a text without NUL");
        }
        return text;
    }
    double number(double least, double largest, const char* what) const {
        const double number = value.IsNumber() ? value.As<Napi::Number>().DoubleValue() : NAN;
        if (!(number >= least && number <= largest)) {
            mustBe(what);
        }
        return number;
    }
    int32_t wholeNumber(int32_t least) const {
        const std::string what = "a whole number from " + std::to_string(least);
        const double read = number(least, kLargestNumber, what.c_str());
        if (read != std::floor(read)) {
            mustBe(what);
        }
        return static_cast<int32_t>(read);
    }
};

// Calls `take(key, option)` for each own property that isn't undefined; it says whether it knows
// the key. `prefix` is what the names of this object's options begin with.
template <typename Take>
void readObject(const Napi::Object& object, const std::string& prefix, Take take) {
    const Napi::Env env = object.Env();
    napi_value names = nullptr;
    if (napi_get_all_property_names(
            env, object, napi_key_own_only,
            static_cast<napi_key_filter>(napi_key_enumerable | napi_key_skip_symbols),
            napi_key_numbers_to_strings, &names) != napi_ok) {
        throw Napi::Error::New(env);
    }
    const Napi::Array keys(env, names);
    for (uint32_t index = 0; index < keys.Length(); ++index) {
        const Napi::Value keyValue = keys.Get(index);
        const std::string key = keyValue.As<Napi::String>();
        const Option option{env, prefix + key, object.Get(keyValue)};
        if (!take(key, option, option.value.IsUndefined())) {
            refuse(env, "unknown option \"" + option.name + "\"");
        }
    }
}

// Gives `read()` to `field`, if `key` is the field's name and something was said.
template <typename Field, typename Read>
bool matches(const std::string& key, const char* name, bool absent, Field& field, Read read) {
    if (key != name) {
        return false;
    }
    if (!absent) {
        field = read();
    }
    return true;
}

CaptureArea readArea(const Option& option) {
    constexpr const char* kShape = "{ x, y, width, height }";
    if (!isPlainObject(option.value)) {
        option.mustBe(kShape);
    }
    CaptureArea area{-1, -1, -1, -1};
    readObject(option.value.As<Napi::Object>(), option.name + ".",
               [&](const std::string& key, const Option& part, bool absent) {
                   const auto from = [&](int32_t least) {
                       return [&part, least] { return part.wholeNumber(least); };
                   };
                   return matches(key, "x", absent, area.x, from(0)) ||
                          matches(key, "y", absent, area.y, from(0)) ||
                          matches(key, "width", absent, area.width, from(1)) ||
                          matches(key, "height", absent, area.height, from(1));
               });
    if (area.x < 0 || area.y < 0 || area.width < 0 || area.height < 0) {
        option.mustBe(kShape);
    }
    return area;
}

constexpr const char* kAudioShape = "a path, { path, gain } or a list of these";

AudioInputOption readAudioInput(const Option& option) {
    if (option.value.IsString()) {
        return {option.text(kAudioShape)};
    }
    if (!isPlainObject(option.value)) {
        option.mustBe(kAudioShape);
    }
    AudioInputOption input;
    readObject(option.value.As<Napi::Object>(), option.name + ".",
               [&](const std::string& key, const Option& part, bool absent) {
                   return matches(key, "path", absent, input.path,
                                  [&] { return part.text("a path"); }) ||
                          matches(key, "gain", absent, input.gainDb, [&] {
                              return part.number(kLeastGainDb, kLargestGainDb,
                                                 "a number of decibels from -60 to 60");
                          });
               });
    if (input.path.empty()) {
        option.mustBe(kAudioShape);
    }
    return input;
}

std::vector<AudioInputOption> readAudio(const Option& option) {
    std::vector<AudioInputOption> inputs;
    if (!option.value.IsArray()) {
        AudioInputOption only = readAudioInput(option);
        if (!only.path.empty()) {
            inputs.push_back(std::move(only));
        }
        return inputs;
    }
    const auto list = option.value.As<Napi::Array>();
    for (uint32_t index = 0; index < list.Length(); ++index) {
        const std::string name = option.name + "[" + std::to_string(index) + "]";
        inputs.push_back(readAudioInput({option.env, name, list.Get(index)}));
        if (inputs.back().path.empty()) {
            refuse(option.env, name + " must be " + kAudioShape);
        }
    }
    return inputs;
}

CameraOption readCamera(const Option& option) {
    constexpr const char* kShape = "{ path, file, width, height, fps }";
    if (!isPlainObject(option.value)) {
        option.mustBe(kShape);
    }
    CameraOption camera;
    readObject(option.value.As<Napi::Object>(), option.name + ".",
               [&](const std::string& key, const Option& part, bool absent) {
                   const auto text = [&] { return part.text("a path"); };
                   const auto number = [&] { return part.wholeNumber(1); };
                   return matches(key, "path", absent, camera.path, text) ||
                          matches(key, "file", absent, camera.file, text) ||
                          matches(key, "width", absent, camera.width, number) ||
                          matches(key, "height", absent, camera.height, number) ||
                          matches(key, "fps", absent, camera.fps, number);
               });
    if (camera.path.empty() || camera.file.empty()) {
        option.mustBe(std::string(kShape) + " with at least path and file");
    }
    return camera;
}

std::string readPreset(const Option& option) {
    constexpr const char* kWhat = "one of libx264's presets, from \"ultrafast\" to \"placebo\"";
    std::string preset = option.text(kWhat);
    if (!isEncoderPreset(preset)) {
        option.mustBe(kWhat);
    }
    return preset;
}

Overload readOverload(const Option& option) {
    constexpr const char* kWhat = "\"late\" or \"skip\"";
    const std::string word = option.text(kWhat);
    if (word != "late" && word != "skip") {
        option.mustBe(kWhat);
    }
    return word == "late" ? Overload::Late : Overload::Skip;
}

}  // namespace

RecordingOptions recordingOptionsArgument(const Napi::CallbackInfo& info, size_t index) {
    RecordingOptions options;
    const Napi::Value given = info[index];
    if (!isPlainObject(given)) {
        return options;
    }
    readObject(
        given.As<Napi::Object>(), "",
        [&](const std::string& key, const Option& option, bool absent) {
            const auto boolean = [&] { return option.boolean(); };
            return matches(key, "cursor", absent, options.cursor, boolean) ||
                   matches(key, "area", absent, options.area, [&] { return readArea(option); }) ||
                   matches(key, "preset", absent, options.preset,
                           [&] { return readPreset(option); }) ||
                   matches(
                       key, "crf", absent, options.crf,
                       [&] { return option.number(0, kLargestCrf, "a number from 0 to 51"); }) ||
                   matches(key, "audio", absent, options.audio,
                           [&] { return readAudio(option); }) ||
                   matches(key, "overload", absent, options.overload,
                           [&] { return readOverload(option); }) ||
                   matches(key, "camera", absent, options.camera,
                           [&] { return readCamera(option); }) ||
                   matches(key, "cameraPauses", absent, options.cameraPauses, boolean);
        });
    return options;
}

bool pickerCursorArgument(const Napi::CallbackInfo& info, size_t index) {
    constexpr const char* kFunction = "reselectCaptureSource";
    bool cursor = false;
    if (!isPlainObject(info[index])) {
        return cursor;
    }
    const auto given = info[index].As<Napi::Object>();
    const Napi::Array keys = given.GetPropertyNames();
    for (uint32_t number = 0; number < keys.Length(); ++number) {
        const std::string key = keys.Get(number).As<Napi::String>();
        const Napi::Value value = given.Get(key);
        if (key != "cursor") {
            refuse(info.Env(), "unknown option \"" + key + "\"", kFunction);
        }
        if (!value.IsBoolean() && !value.IsUndefined()) {
            refuse(info.Env(), "cursor must be true or false", kFunction);
        }
        cursor = value.IsBoolean() && value.As<Napi::Boolean>();
    }
    return cursor;
}

}  // namespace pelora

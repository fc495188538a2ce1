#include "addon/arguments.h"

namespace pelora {
namespace {

// Not Napi::Error::New(env): for a wrong type that makes a TypeError, and callers are promised a
// plain Error with the same text.
void requireConverted(napi_env env, napi_status status) {
    if (status == napi_ok) {
        return;
    }
    const napi_extended_error_info* failure = nullptr;
    napi_get_last_error_info(env, &failure);
    const char* text = failure == nullptr ? nullptr : failure->error_message;
    throw Napi::Error::New(env, text == nullptr ? "Invalid argument" : std::string(text));
}

}  // namespace

std::string stringArgument(const Napi::CallbackInfo& info, size_t index) {
    const napi_env env = info.Env();
    const napi_value value = info[index];
    size_t length = 0;
    requireConverted(env, napi_get_value_string_utf8(env, value, nullptr, 0, &length));
    // Node-API writes a terminator behind the last byte, where std::string has room for its own.
    std::string text(length, '\0');
    requireConverted(env, napi_get_value_string_utf8(env, value, text.data(), length + 1, nullptr));
    return text;
}

int32_t int32Argument(const Napi::CallbackInfo& info, size_t index) {
    int32_t number = 0;
    requireConverted(info.Env(), napi_get_value_int32(info.Env(), info[index], &number));
    return number;
}

double doubleArgument(const Napi::CallbackInfo& info, size_t index) {
    double number = 0;
    requireConverted(info.Env(), napi_get_value_double(info.Env(), info[index], &number));
    return number;
}

std::string optionalStringArgument(const Napi::CallbackInfo& info, size_t index) {
    return info.Length() > index && info[index].IsString() ? stringArgument(info, index)
                                                           : std::string();
}

std::string pathArgument(const Napi::CallbackInfo& info, size_t index, const char* refusal) {
    std::string path = stringArgument(info, index);
    if (path.find('\0') != std::string::npos) {
        throw Napi::Error::New(info.Env(), refusal);
    }
    return path;
}

void requireArguments(const Napi::CallbackInfo& info, size_t count, const char* message) {
    if (info.Length() < count) {
        throw Napi::Error::New(info.Env(), message);
    }
}

}  // namespace pelora

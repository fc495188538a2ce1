// The arguments of an exported function as native values. JS thread.
#pragma once

#include <napi.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace pelora {

// Nothing is coerced: a value of another type throws an Error with Node-API's own text ("A string
// was expected", "A number was expected").
std::string stringArgument(const Napi::CallbackInfo& info, size_t index);
// As ToInt32 does: fractions are cut, NaN is 0, large values wrap.
int32_t int32Argument(const Napi::CallbackInfo& info, size_t index);
double doubleArgument(const Napi::CallbackInfo& info, size_t index);
// Empty when the argument is absent or no string.
std::string optionalStringArgument(const Napi::CallbackInfo& info, size_t index);

// A text that names a file. One with a NUL throws an Error with `refusal`: the system would take
// what stands before it for the name, and overwrite that file.
std::string pathArgument(const Napi::CallbackInfo& info, size_t index, const char* refusal);

// Throws an Error with `message` when fewer than `count` arguments were passed.
void requireArguments(const Napi::CallbackInfo& info, size_t count, const char* message);

}  // namespace pelora

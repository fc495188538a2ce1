// The options of a recording, read from the plain object that JavaScript gives.
#pragma once

#include <napi.h>

#include <cstddef>

#include "session/recording_options.h"

namespace pelora {

// A plain object is read strictly: what it doesn't name stays as RecordingOptions has it, a key
// that doesn't exist or a value of another kind throws an Error "startRecording options: ..." that
// names it. Anything else (nothing, a function, an array, an object of a class) is no options at
// all. JS thread.
RecordingOptions recordingOptionsArgument(const Napi::CallbackInfo& info, size_t index);

// Whether the picker is to ask for a pointer inside of the pictures: `cursor` of a plain object,
// read as above; its Errors begin with "reselectCaptureSource options: ". JS thread.
bool pickerCursorArgument(const Napi::CallbackInfo& info, size_t index);

}  // namespace pelora

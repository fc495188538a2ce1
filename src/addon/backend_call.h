// The funnel through which every call of the backend passes.
#pragma once

#include <napi.h>

#include <exception>

#include "addon/recorder_context.h"

namespace pelora {

// Runs `operation(SessionBackend&)` on the process's backend and turns what it throws into a
// JavaScript Error whose message is the same text. Its result is converted by the caller, outside
// of the context's locks: making an object may run JavaScript, which may call us again. JS thread.
template <typename Operation>
auto WrapBackendCall(Napi::Env env, BackendGroup group, const Operation& operation) {
    try {
        return LinuxRecorderContext::instance().withBackend(group, operation);
    } catch (const std::exception& failure) {
        throw Napi::Error::New(env, failure.what());
    }
}

// The same for an operation that begins a recording: from then on it holds those who listen.
template <typename Operation>
void beginRecording(Napi::Env env, const Operation& operation) {
    RecordingHold& hold = LinuxRecorderContext::instance().hold();
    hold.recordingBegins();
    try {
        WrapBackendCall(env, BackendGroup::Recording, operation);
    } catch (...) {
        hold.recordingEnds();
        throw;
    }
}

}  // namespace pelora

// The funnel through which every call of the backend passes.
#pragma once

#include <napi.h>

#include <functional>

namespace pelora {

class SessionBackend;

// Runs `operation` on the process's backend and turns what it throws into a JavaScript Error whose
// message is the same text. Operations of several environments (workers) go one at a time. JS
// thread.
Napi::Value WrapBackendCall(Napi::Env env,
                            const std::function<Napi::Value(SessionBackend& backend)>& operation);

}  // namespace pelora

#include "addon/backend_call.h"

#include <exception>

#include "addon/recorder_context.h"

namespace pelora {

Napi::Value WrapBackendCall(Napi::Env env,
                            const std::function<Napi::Value(SessionBackend& backend)>& operation) {
    LinuxRecorderContext& context = LinuxRecorderContext::instance();
    try {
        // A backend expects one caller; every worker of the host is a JS thread of its own.
        const MutexLock lock(context.callMutex());
        const Napi::Value result = operation(*context.backend());
        context.holdPendingEvents(env);
        return result;
    } catch (const Napi::Error&) {
        context.holdPendingEvents(env);
        throw;
    } catch (const std::exception& failure) {
        context.holdPendingEvents(env);
        throw Napi::Error::New(env, failure.what());
    }
}

}  // namespace pelora

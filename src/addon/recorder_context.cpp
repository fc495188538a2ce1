#include "addon/recorder_context.h"

#include <unistd.h>

#include <utility>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "detection/backend_factory.h"
#include "detection/detect_session_environment.h"

namespace pelora {
namespace {

napi_value stringToNapi(napi_env env, const std::string& text) {
    napi_value value = nullptr;
    napi_create_string_utf8(env, text.data(), text.size(), &value);
    return value;
}

}  // namespace

LinuxRecorderContext& LinuxRecorderContext::instance() {
    static LinuxRecorderContext context;
    return context;
}

LinuxRecorderContext::LinuxRecorderContext()
    : process_(getpid()),
      environment_(detectSessionEnvironment()),
      hold_({&screenRecordingComplete_, &screenRecordingStarted_, &recordingFailed_, &audioRms_}),
      backend_(createSessionBackend(environment_, *this)) {
    linuxDebugLog("LinuxRecorderContext: backend=" + sessionKindToString(environment_.kind));
}

LinuxRecorderContext::~LinuxRecorderContext() {
    if (getpid() != process_) {
        // A copy of the host that was made by fork(2) and ends by exit(3), say where it couldn't
        // execute what it was made for. The recording's threads aren't in it, and the connections
        // are the host's: a word over one of them would end the recording there.
        static_cast<void>(backend_.release());
        return;
    }
    // The process is exiting: no JavaScript will run again, but a recording is still brought to its
    // end, and reports it.
    for (EventCallback* event :
         {&screenRecordingComplete_, &screenRecordingStarted_, &recordingFailed_, &audioRms_}) {
        event->forget();
    }
}

SessionBackend* LinuxRecorderContext::backend() {
    if (backend_ == nullptr) {
        throwContractError("LinuxRecorderContext.backend called before backend initialization");
    }
    return backend_.get();
}

Mutex& LinuxRecorderContext::mutexOf(BackendGroup group) {
    switch (group) {
        case BackendGroup::Questions:
            return questionsMutex_;
        case BackendGroup::Overlay:
            return overlayMutex_;
        case BackendGroup::Recording:
            break;
    }
    return recordingMutex_;
}

void LinuxRecorderContext::setScreenRecordingCompleteCallback(
    std::shared_ptr<JsThreadFunction> function) {
    screenRecordingComplete_.set(std::move(function));
}

void LinuxRecorderContext::setScreenRecordingStartedCallback(
    std::shared_ptr<JsThreadFunction> function) {
    screenRecordingStarted_.set(std::move(function));
}

void LinuxRecorderContext::setRecordingFailedCallback(std::shared_ptr<JsThreadFunction> function) {
    recordingFailed_.set(std::move(function));
}

void LinuxRecorderContext::setAudioRmsCallback(std::shared_ptr<JsThreadFunction> function) {
    audioRms_.set(std::move(function));
}

void LinuxRecorderContext::invokeScreenRecordingComplete(const std::string& outputPath) {
    if (!screenRecordingComplete_.wasRegistered()) {
        throwContractError(
            "invokeScreenRecordingComplete called without registerScreenRecordingCompleteCallback");
    }
    screenRecordingComplete_.queue(
        [outputPath](napi_env env) { return stringToNapi(env, outputPath); },
        hold_.untilDelivered());
    hold_.recordingEnds();
}

void LinuxRecorderContext::invokeScreenRecordingStarted(int64_t timestampMs) {
    if (!screenRecordingStarted_.wasRegistered()) {
        return;
    }
    if (timestampMs < 0) {
        throwContractError(
            "invokeScreenRecordingStarted requires a non-negative wall-clock timestamp");
    }
    screenRecordingStarted_.queue(
        [timestampMs](napi_env env) {
            napi_value value = nullptr;
            napi_create_double(env, static_cast<double>(timestampMs), &value);
            return value;
        },
        hold_.untilDelivered());
}

void LinuxRecorderContext::invokeRecordingFailed(const std::string& message) {
    queueFailure(message);
    hold_.recordingEnds();
}

void LinuxRecorderContext::invokeCameraFailed(const std::string& message) {
    queueFailure(message);
}

void LinuxRecorderContext::queueFailure(const std::string& message) {
    if (!recordingFailed_.wasRegistered()) {
        linuxDebugLog("invokeRecordingFailed called without callback: " + message);
        return;
    }
    recordingFailed_.queue([message](napi_env env) { return stringToNapi(env, message); },
                           hold_.untilDelivered());
}

}  // namespace pelora

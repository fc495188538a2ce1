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
      hold_({&application_.complete, &application_.started, &application_.failed, &layer_.complete,
             &layer_.started, &layer_.failed, &audioRms_}),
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
         {&application_.complete, &application_.started, &application_.failed, &layer_.complete,
          &layer_.started, &layer_.failed, &audioRms_}) {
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
    application_.complete.set(std::move(function));
}

void LinuxRecorderContext::setScreenRecordingStartedCallback(
    std::shared_ptr<JsThreadFunction> function) {
    application_.started.set(std::move(function));
}

void LinuxRecorderContext::setRecordingFailedCallback(std::shared_ptr<JsThreadFunction> function) {
    application_.failed.set(std::move(function));
}

void LinuxRecorderContext::setAudioRmsCallback(std::shared_ptr<JsThreadFunction> function) {
    audioRms_.set(std::move(function));
}

int LinuxRecorderContext::prepareLayerListeners(PreparedListeners prepared) {
    const MutexLock lock(preparedMutex_);
    prepared_.emplace(++lastPrepared_, std::move(prepared));
    return lastPrepared_;
}

std::optional<PreparedListeners> LinuxRecorderContext::takeLayerListeners(int number) {
    const MutexLock lock(preparedMutex_);
    const auto found = prepared_.find(number);
    if (found == prepared_.end()) {
        return std::nullopt;
    }
    PreparedListeners prepared = std::move(found->second);
    prepared_.erase(found);
    return prepared;
}

bool LinuxRecorderContext::giveEventsToApplication(SessionBackend& backend) {
    if (backend.isRecording()) {
        return false;
    }
    hears_ = &application_;
    return true;
}

bool LinuxRecorderContext::giveEventsToLayer(SessionBackend& backend,
                                             int number,
                                             const PreparedListeners& prepared) {
    if (backend.isRecording()) {
        return false;
    }
    layer_.complete.set(prepared.complete);
    layer_.started.set(prepared.started);
    layer_.failed.set(prepared.failed);
    layersRecording_ = number;
    hears_ = &layer_;
    return true;
}

void LinuxRecorderContext::invokeScreenRecordingComplete(const std::string& outputPath) {
    if (!listeners().complete.wasRegistered()) {
        throwContractError(
            "invokeScreenRecordingComplete called without registerScreenRecordingCompleteCallback");
    }
    tell(&RecordingListeners::complete,
         [outputPath](napi_env env) { return stringToNapi(env, outputPath); });
    hold_.recordingEnds();
}

void LinuxRecorderContext::invokeScreenRecordingStarted(int64_t timestampMs) {
    if (!listeners().started.wasRegistered()) {
        return;
    }
    if (timestampMs < 0) {
        throwContractError(
            "invokeScreenRecordingStarted requires a non-negative wall-clock timestamp");
    }
    tell(&RecordingListeners::started, [timestampMs](napi_env env) {
        napi_value value = nullptr;
        napi_create_double(env, static_cast<double>(timestampMs), &value);
        return value;
    });
}

void LinuxRecorderContext::invokeRecordingFailed(const std::string& message) {
    queueFailure(message);
    hold_.recordingEnds();
}

void LinuxRecorderContext::invokeCameraFailed(const std::string& message) {
    queueFailure(message);
}

void LinuxRecorderContext::queueFailure(const std::string& message) {
    if (!listeners().failed.wasRegistered()) {
        linuxDebugLog("invokeRecordingFailed called without callback: " + message);
        return;
    }
    tell(&RecordingListeners::failed,
         [message](napi_env env) { return stringToNapi(env, message); });
}

void LinuxRecorderContext::tell(EventCallback RecordingListeners::*event,
                                const EventCallback::MakeArgument& makeArgument) {
    RecordingListeners& own = listeners();
    if (!(own.*event).queue(makeArgument, hold_.untilDelivered()) && &own != &application_) {
        (application_.*event).queue(makeArgument, hold_.untilDelivered());
    }
}

}  // namespace pelora

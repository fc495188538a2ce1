// What our own JavaScript needs beside the 33 functions.
#include <fcntl.h>
#include <sys/file.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "addon/arguments.h"
#include "addon/backend_call.h"
#include "addon/exported_functions.h"
#include "addon/record_converters.h"
#include "addon/recorder_context.h"
#include "addon/recording_options_argument.h"
#include "base/contract_error.h"
#include "base/unique_fd.h"
#include "session/session_backend.h"
#include "session/session_environment.h"

namespace pelora {
namespace {

const std::atomic<int> kNoReasons{0};

std::shared_ptr<JsThreadFunction> preparedFunction(const Napi::CallbackInfo& info,
                                                   size_t index,
                                                   const char* resourceName) {
    auto function =
        JsThreadFunction::create(info.Env(), info[index].As<Napi::Function>(), resourceName);
    // It holds its thread from when a recording is its own.
    function->keepAliveWhile(kNoReasons, info.Env());
    return function;
}

// What startPrepared() was told beside the arguments of startRecording().
struct Wanted {
    std::string monitor;
    std::optional<int32_t> window;  // in place of a monitor
    bool keys = false;
};

Wanted wantedArgument(const Napi::CallbackInfo& info, size_t index) {
    const auto object = info[index].As<Napi::Object>();
    Wanted wanted;
    const Napi::Value monitor = object.Get("monitor");
    if (monitor.IsUndefined()) {
        wanted.window = object.Get("window").As<Napi::Number>().Int32Value();
    } else {
        wanted.monitor = monitor.As<Napi::String>();
    }
    wanted.keys = object.Get("keys").ToBoolean();
    return wanted;
}

// The keys first: where they can't be read, nothing was begun yet.
template <typename Start>
void startWanted(SessionBackend& backend, const Wanted& wanted, const Start& start) {
    if (wanted.window) {
        backend.setWindowSource(*wanted.window);
    } else {
        backend.setMonitorSource(wanted.monitor);
    }
    // What the main entry's user selected is no part of this recording.
    backend.setCameraSource("none", "", "", "");
    if (wanted.keys) {
        backend.startKeyboardTracking();
    }
    try {
        start();
    } catch (...) {
        if (wanted.keys) {
            backend.stopKeyboardTracking();
        }
        throw;
    }
}

}  // namespace

// "x11" or "wayland-portal".
Napi::Value sessionKind(const Napi::CallbackInfo& info) {
    return Napi::String::New(info.Env(),
                             sessionKindToString(LinuxRecorderContext::instance().sessionKind()));
}

// Throws what startRecording() would say of these options: known before the user is asked for a
// source.
Napi::Value checkRecordingOptions(const Napi::CallbackInfo& info) {
    recordingOptionsArgument(info, 0);
    return info.Env().Undefined();
}

// Waits for nobody: asked once a second, also while another thread stops the recording.
Napi::Value recordingLateness(const Napi::CallbackInfo& info) {
    return latenessToNapi(info.Env(), LinuxRecorderContext::instance().recordingLateness());
}

// Whether a recording, of whatever process, still writes this file: it holds it by flock(2).
// Whoever moves files out of the way asks before. False of what isn't there or can't be read.
Napi::Value isBeingRecorded(const Napi::CallbackInfo& info) {
    const std::string path = stringArgument(info, 0);
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    const bool isHeld =
        file.get() >= 0 && flock(file.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    return Napi::Boolean::New(info.Env(), isHeld);
}

// (complete, started, failed): a number for startPrepared(), which another thread may call.
Napi::Value prepareListeners(const Napi::CallbackInfo& info) {
    const int number = LinuxRecorderContext::instance().prepareLayerListeners(
        {preparedFunction(info, 0, "LayerComplete"), preparedFunction(info, 1, "LayerStarted"),
         preparedFunction(info, 2, "LayerFailed")});
    return Napi::Number::New(info.Env(), number);
}

// (number, { monitor, window, keys }, outputPath, fps, width, options): selects and starts as one
// step. A recording that runs already is left as it is, with its selection, its keys, its camera
// and its listeners.
Napi::Value startPrepared(const Napi::CallbackInfo& info) {
    LinuxRecorderContext& context = LinuxRecorderContext::instance();
    const int number = int32Argument(info, 0);
    const auto prepared = context.takeLayerListeners(number);
    if (!prepared) {
        throw Napi::Error::New(info.Env(), "startPrepared requires listeners");
    }
    bool areTaken = false;
    try {
        const Wanted wanted = wantedArgument(info, 1);
        const std::string outputPath =
            pathArgument(info, 2, "startRecording requires outputPath without NUL");
        const int32_t fps = int32Argument(info, 3);
        const int32_t width = int32Argument(info, 4);
        const RecordingOptions options = recordingOptionsArgument(info, 5);
        beginRecording(info.Env(), [&](SessionBackend& backend) {
            areTaken = context.giveEventsToLayer(backend, number, *prepared);
            if (!areTaken) {
                throwContractError("startRecording called while already recording");
            }
            startWanted(backend, wanted,
                        [&] { backend.startRecording(outputPath, fps, width, options); });
        });
    } catch (...) {
        if (!areTaken) {
            for (const auto& function : {prepared->complete, prepared->started, prepared->failed}) {
                function->release();
            }
        }
        throw;
    }
    return info.Env().Undefined();
}

// (number, keys): ends what still runs of that recording, also beside one that failed by itself,
// and gives { refusal, movement, clicks, keys }: what was tracked, and what stopRecording() threw.
// Undefined where the main entry's recording has begun since: that one isn't touched.
Napi::Value endPrepared(const Napi::CallbackInfo& info) {
    LinuxRecorderContext& context = LinuxRecorderContext::instance();
    const int number = int32Argument(info, 0);
    const bool hasKeys = info[1].ToBoolean();
    struct Ended {
        std::optional<std::string> refusal;
        CursorDataRecord cursor;
        std::vector<KeyboardEntryRecord> keys;
    };
    const auto ended = WrapBackendCall(info.Env(), BackendGroup::Recording,
                                       [&](SessionBackend& backend) -> std::optional<Ended> {
                                           if (!context.isLayersRecording(number)) {
                                               return std::nullopt;
                                           }
                                           Ended result;
                                           try {
                                               backend.stopRecording();
                                           } catch (const std::exception& failure) {
                                               result.refusal = failure.what();
                                           }
                                           result.cursor = backend.stopCursorTracking();
                                           if (hasKeys) {
                                               result.keys = backend.stopKeyboardTracking();
                                           }
                                           return result;
                                       });
    if (!ended) {
        return info.Env().Undefined();
    }
    auto object = cursorDataToNapi(info.Env(), ended->cursor).As<Napi::Object>();
    object.Set("keys", keyboardEntriesToNapi(info.Env(), ended->keys));
    if (ended->refusal) {
        object.Set("refusal", *ended->refusal);
    }
    return object;
}

}  // namespace pelora

// The process-wide recorder: the session, its backend, and who listens in JavaScript.
#pragma once

#include <napi.h>

#include <cstdint>
#include <memory>
#include <string>

#include "addon/js_thread_function.h"
#include "base/mutex.h"
#include "session/recorder_events.h"
#include "session/session_backend.h"
#include "session/session_environment.h"

namespace pelora {

// What one event is connected to. Any thread.
class EventCallback {
  public:
    // The next events go to `function`; what was queued for the one before follows it.
    void set(std::shared_ptr<JsThreadFunction> function) EXCLUDES(mutex_);
    // Null until set() and after forget().
    std::shared_ptr<JsThreadFunction> current() const EXCLUDES(mutex_);
    // Whether set() was ever called.
    bool wasRegistered() const EXCLUDES(mutex_);
    // Nobody listens any more, and nobody minds.
    void forget() EXCLUDES(mutex_);

  private:
    mutable Mutex mutex_;
    std::shared_ptr<JsThreadFunction> function_ GUARDED_BY(mutex_);
    bool wasRegistered_ GUARDED_BY(mutex_) = false;
};

// Lives from the loading of the module to the exit of the process, whatever environments come and
// go meanwhile. Registration and backend calls on JS threads, the invoke... operations from any
// thread.
class LinuxRecorderContext : public RecorderEvents {
  public:
    // Throws what detection and the backend's constructor throw; the next call then tries again.
    static LinuxRecorderContext& instance();
    static void initialize() { instance(); }

    ~LinuxRecorderContext() override;
    LinuxRecorderContext(const LinuxRecorderContext&) = delete;
    LinuxRecorderContext& operator=(const LinuxRecorderContext&) = delete;

    // Throws "LinuxRecorderContext.backend called before backend initialization".
    SessionBackend* backend();
    const SessionEnvironmentInfo& environment() const { return environment_; }
    // Held by whoever calls the backend.
    Mutex& callMutex() { return callMutex_; }

    void setScreenRecordingCompleteCallback(std::shared_ptr<JsThreadFunction> function);
    void setScreenRecordingStartedCallback(std::shared_ptr<JsThreadFunction> function);
    void setRecordingFailedCallback(std::shared_ptr<JsThreadFunction> function);
    // Stored; nothing reports audio levels.
    void setAudioRmsCallback(std::shared_ptr<JsThreadFunction> function);

    // Throws "invokeScreenRecordingComplete called without
    // registerScreenRecordingCompleteCallback".
    void invokeScreenRecordingComplete(const std::string& outputPath) override;
    // Throws "invokeScreenRecordingStarted requires a non-negative wall-clock timestamp" when
    // somebody listens.
    void invokeScreenRecordingStarted(int64_t timestampMs) override;
    void invokeRecordingFailed(const std::string& message) override;

    // Registered callbacks don't keep a process alive, but events that already happened reach them
    // before it ends by itself. JS thread of `env`.
    void holdPendingEvents(napi_env env);
    // A recording was asked for: a script that waits for the started event doesn't end before it,
    // or before the failure that comes instead. JS thread of `env`.
    void holdUntilStarted(napi_env env);

  private:
    LinuxRecorderContext();

    const SessionEnvironmentInfo environment_;
    EventCallback screenRecordingComplete_;
    EventCallback screenRecordingStarted_;
    EventCallback recordingFailed_;
    EventCallback audioRms_;
    Mutex callMutex_;
    // Last, so destroyed first: its threads report into the members above until they are joined.
    std::unique_ptr<SessionBackend> backend_;
};

}  // namespace pelora

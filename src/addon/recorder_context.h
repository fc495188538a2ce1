// The process-wide recorder: the session, its backend, and who listens in JavaScript.
#pragma once

#include <napi.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "addon/event_callback.h"
#include "addon/recording_hold.h"
#include "base/mutex.h"
#include "session/recorder_events.h"
#include "session/session_backend.h"
#include "session/session_environment.h"

namespace pelora {

// The backend's operations of one group go one at a time, whichever JS threads ask for them. Those
// of different groups have nothing in common: a worker that waits for the end of a recording holds
// nobody up who wants a list or moves the overlay.
enum class BackendGroup {
    Recording,  // selections, recordings, and what is tracked
    Questions,  // lists, permissions, where a window is
    Overlay,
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

    const SessionEnvironmentInfo& environment() const { return environment_; }
    SessionKind sessionKind() { return backend()->kind(); }
    RecordingLatenessRecord recordingLateness() { return backend()->recordingLateness(); }
    // What `operation(SessionBackend&)` returns; a value of the backend's world, as JavaScript
    // mustn't run while the group is taken.
    template <typename Operation>
    auto withBackend(BackendGroup group, const Operation& operation) {
        const MutexLock lock(mutexOf(group));
        return operation(*backend());
    }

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
    void invokeCameraFailed(const std::string& message) override;

    RecordingHold& hold() { return hold_; }

  private:
    LinuxRecorderContext();

    // Throws "LinuxRecorderContext.backend called before backend initialization".
    SessionBackend* backend();
    Mutex& mutexOf(BackendGroup group);
    void queueFailure(const std::string& message);

    const pid_t process_;
    const SessionEnvironmentInfo environment_;
    EventCallback screenRecordingComplete_;
    EventCallback screenRecordingStarted_;
    EventCallback recordingFailed_;
    EventCallback audioRms_;
    RecordingHold hold_;
    Mutex recordingMutex_;
    Mutex questionsMutex_;
    Mutex overlayMutex_;
    // Last, so destroyed first: its threads report into the members above until they are joined.
    std::unique_ptr<SessionBackend> backend_;
};

}  // namespace pelora

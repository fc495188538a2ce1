// The process-wide recorder: the session, its backend, and who listens in JavaScript.
#pragma once

#include <napi.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "addon/event_callback.h"
#include "addon/recording_hold.h"
#include "addon/recording_listeners.h"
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

    // The application's own listeners are those above. lib/ has its own, which hear the recordings
    // that lib/ begins and no others, as the application's hear none of these: prepared on the
    // thread that will hear, taken by their number on the thread that starts.
    int prepareLayerListeners(PreparedListeners prepared) EXCLUDES(preparedMutex_);
    std::optional<PreparedListeners> takeLayerListeners(int number) EXCLUDES(preparedMutex_);
    // Before `backend` is asked for a recording, inside of withBackend(): to whom its events go.
    // False while one runs already: those that hear it still do.
    bool giveEventsToApplication(SessionBackend& backend);
    bool giveEventsToLayer(SessionBackend& backend, int number, const PreparedListeners& prepared);
    // Inside of withBackend(): whether the latest recording is the layer's of this number.
    bool isLayersRecording(int number) const {
        return hears_ == &layer_ && layersRecording_ == number;
    }

    // Each to those that the recording belongs to. Throws "invokeScreenRecordingComplete called
    // without registerScreenRecordingCompleteCallback".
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
    RecordingListeners& listeners() { return *hears_; }
    // Tells the listeners of the recording; where theirs was a worker that has ended, the
    // application's.
    void tell(EventCallback RecordingListeners::*event,
              const EventCallback::MakeArgument& makeArgument);

    const pid_t process_;
    const SessionEnvironmentInfo environment_;
    RecordingListeners application_;
    RecordingListeners layer_;
    EventCallback audioRms_;
    // Of the recording that runs, or of the last one: changed only while none runs.
    std::atomic<RecordingListeners*> hears_{&application_};
    std::atomic<int> layersRecording_{0};  // its number
    Mutex preparedMutex_;
    std::map<int, PreparedListeners> prepared_ GUARDED_BY(preparedMutex_);
    int lastPrepared_ GUARDED_BY(preparedMutex_) = 0;
    RecordingHold hold_;
    Mutex recordingMutex_;
    Mutex questionsMutex_;
    Mutex overlayMutex_;
    // Last, so destroyed first: its threads report into the members above until they are joined.
    std::unique_ptr<SessionBackend> backend_;
};

}  // namespace pelora

// Keeps those who listen alive while there is something to hear.
#pragma once

#include <napi.h>

#include <atomic>
#include <memory>
#include <vector>

#include "addon/event_callback.h"
#include "base/mutex.h"

namespace pelora {

// From the start of a recording until its last event has been delivered the listeners keep their
// threads' event loops going, as a socket does that is open; before and after they don't. A script
// that waits for an event gets it, and one that only has idle listeners may end.
//
// A recording ends with its complete event or its failure. Counted, as the next one may have begun
// when the end of the last is told.
class RecordingHold {
  public:
    // The listeners must outlive this.
    explicit RecordingHold(std::vector<const EventCallback*> listeners);
    RecordingHold(const RecordingHold&) = delete;
    RecordingHold& operator=(const RecordingHold&) = delete;

    // Before the backend is asked for a recording, and once it ended or the backend refused. The
    // event that tells the end is queued first. Any thread.
    void recordingBegins() EXCLUDES(mutex_);
    void recordingEnds() EXCLUDES(mutex_);
    // Holds until the last copy of what it returns is gone. Any thread.
    std::shared_ptr<void> untilDelivered();
    // Tells the listeners of `env` at once whether they hold their thread, all others soon. At the
    // end of every call that may have changed it. JS thread of `env`.
    void apply(napi_env env) const;

  private:
    void letGo();

    const std::vector<const EventCallback*> listeners_;
    std::atomic<int> reasons_{0};  // recordings, and events that are queued
    Mutex mutex_;
    std::vector<std::shared_ptr<void>> recordings_ GUARDED_BY(mutex_);
};

}  // namespace pelora

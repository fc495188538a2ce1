// How well a recording kept up with its clock.
#pragma once

#include <cstdint>

#include "base/mutex.h"

namespace pelora {

struct RecordingStatistics {
    int64_t pictures = 0;
    int64_t latePictures = 0;     // taken more than one interval after they were due
    int64_t skippedPictures = 0;  // left out for want of time; theirs stays
    int64_t worstLateMs = 0;      // from due to taken
    int64_t soundDroppedMs = 0;   // heard, but not in the file, or in it as silence
};

// The newest ones of a recording that runs. Any thread.
class LiveStatistics {
  public:
    void set(const RecordingStatistics& statistics) {
        const MutexLock lock(mutex_);
        statistics_ = statistics;
    }
    RecordingStatistics get() const {
        const MutexLock lock(mutex_);
        return statistics_;
    }

  private:
    mutable Mutex mutex_;
    RecordingStatistics statistics_ GUARDED_BY(mutex_);
};

}  // namespace pelora

// Which of a camera's moments are left out of its film.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace pelora {

// Any thread begins and ends a pause; filmTimeUs() belongs to the camera thread. All times are
// microseconds of one clock. A picture that comes out of its buffer late is judged by when it was
// taken.
class CameraPauses {
  public:
    // A pause within a pause, and an end without a beginning, change nothing.
    void begin(int64_t nowUs);
    void end(int64_t nowUs);
    // None was.
    void clear();

    // The moment without the pauses before it; nothing within one. Moments come in their order.
    std::optional<int64_t> filmTimeUs(int64_t momentUs);

  private:
    struct Pause {
        int64_t beginUs = 0;
        int64_t endUs = INT64_MAX;  // it goes on
    };

    Mutex mutex_;
    std::vector<Pause> pauses_ GUARDED_BY(mutex_);  // that the camera isn't past
    int64_t leftOutUs_ GUARDED_BY(mutex_) = 0;      // of those that it is past
};

}  // namespace pelora

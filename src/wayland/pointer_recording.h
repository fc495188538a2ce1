// What a Wayland recording gathers of the pointer: its positions and the clicks.
#pragma once

#include <optional>

#include "base/mutex.h"
#include "input/evdev_click_tracker.h"
#include "recording/frame_source.h"
#include "session/records.h"

namespace pelora {

// Any thread. Positions come from the capture thread as the stream brings them; clicks from the
// kernel's devices, and stand in the list once endClicks() was called.
class PointerRecording {
  public:
    PointerRecording() = default;
    PointerRecording(const PointerRecording&) = delete;
    PointerRecording& operator=(const PointerRecording&) = delete;

    // The lists so far, in exchange for others, and forgets where the pointer is: for the start of
    // a recording, and to take that back.
    CursorDataRecord exchange(CursorDataRecord lists);
    // Empties the lists in the middle of a recording; they begin anew with the last position.
    void restart();
    // A position that was brought just now. Equal ones of one millisecond are kept once.
    void add(const CursorPositionSample& position);

    // Without readable devices there are none, which is only logged.
    void beginClicks() noexcept;
    // Once for each beginClicks(); more often does nothing. Waits for what was clicked until now.
    void endClicks() noexcept;

    CursorDataRecord lists() const;

  private:
    void append(const CursorPositionSample& position) REQUIRES(mutex_);

    mutable Mutex mutex_;
    CursorDataRecord lists_ GUARDED_BY(mutex_);
    std::optional<CursorPositionSample> last_ GUARDED_BY(mutex_);
    bool clicking_ GUARDED_BY(mutex_) = false;
    LinuxEvdevClickTracker clicks_ GUARDED_BY(mutex_);
};

}  // namespace pelora

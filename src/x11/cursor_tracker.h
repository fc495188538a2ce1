// The pointer's path and button transitions on an X server, by XQueryPointer.
#pragma once

#include <cstdint>

#include "session/records.h"
#include "x11/x11_types.h"

namespace pelora {

// No thread of its own: its owner calls sample() at its own cadence, always from one thread.
class X11CursorTracker {
  public:
    // `display` is borrowed. Must outlive this.
    explicit X11CursorTracker(X11Display* display) : display_(display) {}

    void start();
    // A copy of what was gathered; the lists are kept until the next start().
    CursorDataRecord stop();
    // Nothing unless active. Throws "XQueryPointer failed", "X server connection lost" and what an
    // interruption of the display throws.
    void sample();
    // Appends a click for every button that differs between two XQueryPointer masks; position in
    // root pixels.
    void recordButtonTransition(uint32_t previousMask, uint32_t currentMask, double x, double y);

  private:
    X11Display* display_;
    bool active_ = false;
    bool hasPrevious_ = false;
    uint32_t previousMask_ = 0;
    CursorDataRecord data_;
};

}  // namespace pelora

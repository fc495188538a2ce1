// Which cycles of the PipeWire graph were missed.
#pragma once

#include <chrono>
#include <memory>

namespace rig {

// Hears from the daemon's profiler how each cycle went, from construction on. A node has one cycle,
// some 10 ms, for its part of it. A machine that stands still for longer than that (a virtual one
// does, for 20 ms and more) makes nodes miss cycles, and their samples are lost in the graph,
// whoever listens. Threads: its own for what it hears; calls from any one thread.
class GraphWatch {
  public:
    using Clock = std::chrono::steady_clock;

    // Throws std::runtime_error when there is no daemon or it has no profiler.
    GraphWatch();
    ~GraphWatch();
    GraphWatch(const GraphWatch&) = delete;
    GraphWatch& operator=(const GraphWatch&) = delete;

    // How many cycles of this time were missed by some node. Waits until the daemon has told of
    // `to`, or for a second where nothing runs any more; throws std::runtime_error when it never
    // told of any cycle.
    int missedCycles(Clock::time_point from, Clock::time_point to) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace rig

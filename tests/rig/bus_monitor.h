// Who calls what on a session bus.
#pragma once

#include <memory>
#include <string>

namespace rig {

// Counts the calls of one method, from construction on. Any thread.
class BusMonitor {
  public:
    // Throws std::runtime_error when the bus doesn't allow it.
    BusMonitor(const std::string& busAddress,
               const std::string& interface,
               const std::string& method);
    ~BusMonitor();
    BusMonitor(const BusMonitor&) = delete;
    BusMonitor& operator=(const BusMonitor&) = delete;

    int calls() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace rig

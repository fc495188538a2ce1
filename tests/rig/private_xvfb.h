// A virtual X server of a test's own.
#pragma once

#include <string>
#include <vector>

#include "rig/x_server.h"

namespace rig {

// One screen of depth 24, one output. Accepts connections when the constructor returns; ended by
// its pid in the destructor.
class PrivateXvfb {
  public:
    PrivateXvfb(int width, int height, const std::vector<std::string>& moreArguments = {});

    // What DISPLAY takes, e.g. ":7".
    const std::string& displayName() const { return server_.displayName; }
    pid_t pid() const { return server_.process->pid(); }
    // Ends it as a crash would.
    void kill() { server_.process->kill(); }

  private:
    XServer server_;
};

}  // namespace rig

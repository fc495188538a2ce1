// A virtual X server of a test's own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rig/child_process.h"

namespace rig {

// One screen of depth 24, one output. Accepts connections when the constructor returns; ended by
// its pid in the destructor.
class PrivateXvfb {
  public:
    PrivateXvfb(int width, int height, const std::vector<std::string>& moreArguments = {});

    // What DISPLAY takes, e.g. ":7".
    const std::string& displayName() const { return displayName_; }
    pid_t pid() const { return process_->pid(); }
    // Ends it as a crash would.
    void kill() { process_->kill(); }

  private:
    std::string displayName_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace rig

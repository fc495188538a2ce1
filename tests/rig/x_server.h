// The start of an X server that picks a free display number itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rig/child_process.h"

namespace rig {

// A server that accepts connections; ended by its pid when this goes.
struct XServer {
    std::unique_ptr<ChildProcess> process;
    std::string displayName;  // what DISPLAY takes, e.g. ":7"
};

// Runs a program that knows -displayfd, and waits until it is ready. Its output goes to `logPath`,
// or to /dev/null when that is empty. Throws std::runtime_error when it doesn't start.
XServer startXServer(const std::string& program,
                     const std::vector<std::string>& arguments,
                     const std::string& logPath = "");

}  // namespace rig

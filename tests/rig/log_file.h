// This process's standard error, in a file that a test can read while it is written.
#pragma once

#include <string>

#include "rig/environment.h"
#include "rig/temporary_folder.h"

namespace rig {

// For its life, standard error goes to a file and the debug log is switched on.
class LogFile {
  public:
    LogFile();
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    std::string text() const;
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

  private:
    TemporaryFolder folder_;
    ScopedVariable debug_{"PELORA_LINUX_DEBUG", "1"};
    int standardError_;
};

}  // namespace rig

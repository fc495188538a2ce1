#include "rig/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace rig {

LogFile::LogFile() : standardError_(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3)) {
    const int file =
        open(folder_.file("log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (standardError_ < 0 || file < 0) {
        throw std::runtime_error("standard error cannot be diverted");
    }
    std::fflush(stderr);
    dup2(file, STDERR_FILENO);
    close(file);
}

LogFile::~LogFile() {
    std::fflush(stderr);
    dup2(standardError_, STDERR_FILENO);
    close(standardError_);
}

std::string LogFile::text() const {
    std::ostringstream text;
    text << std::ifstream(folder_.file("log")).rdbuf();
    return text.str();
}

}  // namespace rig

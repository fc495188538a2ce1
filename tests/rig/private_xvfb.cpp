#include "rig/private_xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <stdexcept>

namespace rig {
namespace {

constexpr int kStartTimeoutMs = 20'000;

// The server picks a free display number and writes it, with a line end, when it is ready.
std::string readDisplayNumber(int fd) {
    std::string number;
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        char byte = 0;
        if (poll(&entry, 1, kStartTimeoutMs) != 1 || read(fd, &byte, 1) != 1) {
            throw std::runtime_error("Xvfb didn't start");
        }
        if (byte == '\n') {
            return number;
        }
        number += byte;
    }
}

}  // namespace

PrivateXvfb::PrivateXvfb(int width, int height, const std::vector<std::string>& moreArguments) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    std::vector<std::string> command = {
        "Xvfb",      "-displayfd", std::to_string(ends[1]),
        "-screen",   "0",          std::to_string(width) + "x" + std::to_string(height) + "x24",
        "-nolisten", "tcp",        "-noreset"};
    command.insert(command.end(), moreArguments.begin(), moreArguments.end());
    process_ = std::make_unique<ChildProcess>(command, Environment{}, "", ends[1]);
    close(ends[1]);
    try {
        displayName_ = ":" + readDisplayNumber(ends[0]);
    } catch (...) {
        close(ends[0]);
        throw;
    }
    close(ends[0]);
}

}  // namespace rig

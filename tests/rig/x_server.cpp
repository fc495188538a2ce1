#include "rig/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <stdexcept>

#include "base/unique_fd.h"

namespace rig {
namespace {

constexpr int kStartTimeoutMs = 20'000;

// The server writes its display's number, with a line end, when it is ready.
std::string readDisplayNumber(const std::string& program, int fd) {
    std::string number;
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        char byte = 0;
        if (poll(&entry, 1, kStartTimeoutMs) != 1 || read(fd, &byte, 1) != 1) {
            throw std::runtime_error(program + " didn't start");
        }
        if (byte == '\n') {
            return number;
        }
        number += byte;
    }
}

}  // namespace

XServer startXServer(const std::string& program,
                     const std::vector<std::string>& arguments,
                     const std::string& logPath) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    const pelora::UniqueFd readEnd(ends[0]);
    pelora::UniqueFd writeEnd(ends[1]);
    std::vector<std::string> command = {program, "-displayfd", std::to_string(writeEnd.get())};
    command.insert(command.end(), arguments.begin(), arguments.end());
    XServer server;
    server.process =
        std::make_unique<ChildProcess>(command, Environment{}, logPath, writeEnd.get());
    writeEnd.reset();
    server.displayName = ":" + readDisplayNumber(program, readEnd.get());
    return server;
}

}  // namespace rig

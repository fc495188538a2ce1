#include "rig/guest/kernel_modules.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "rig/child_process.h"

namespace rig {
namespace {

namespace fs = std::filesystem;

std::vector<int> descriptorsOn(const std::string& path) {
    std::vector<int> descriptors;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code vanished;
        if (fs::read_symlink(entry.path(), vanished) == path) {
            descriptors.push_back(std::stoi(entry.path().filename()));
        }
    }
    return descriptors;
}

}  // namespace

bool insideGuest() {
    return std::getenv("MEDIARECORDER_GUEST") != nullptr;
}

KernelModule::KernelModule(const std::string& name, const std::vector<std::string>& parameters)
    : name_(name) {
    std::vector<std::string> command{"modprobe", name};
    command.insert(command.end(), parameters.begin(), parameters.end());
    runForOutput(command);
}

KernelModule::~KernelModule() {
    try {
        runForOutput({"rmmod", name_});
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
    }
}

int descriptorsOpenOn(const std::string& path) {
    return static_cast<int>(descriptorsOn(path).size());
}

bool waitsToBeRead(const std::string& path) {
    const std::vector<int> descriptors = descriptorsOn(path);
    return std::any_of(descriptors.begin(), descriptors.end(), [](int fd) {
        pollfd entry{fd, POLLIN, 0};
        return poll(&entry, 1, 0) > 0;
    });
}

}  // namespace rig

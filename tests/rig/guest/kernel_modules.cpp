#include "rig/guest/kernel_modules.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "rig/child_process.h"

namespace rig {
namespace {

namespace fs = std::filesystem;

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
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code vanished;
        count += fs::read_symlink(entry.path(), vanished) == path ? 1 : 0;
    }
    return count;
}

std::map<int, int64_t> readCallsByThread() {
    std::map<int, int64_t> calls;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        std::ifstream accounting(entry.path() / "io");
        std::string key;
        for (int64_t value = 0; accounting >> key >> value;) {
            if (key == "syscr:") {
                calls[std::stoi(entry.path().filename())] = value;
            }
        }
    }
    return calls;
}

}  // namespace rig

#include "rig/process_facts.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace rig {
namespace {

std::string processPath(pid_t pid, const char* file) {
    return "/proc/" + std::to_string(pid) + "/" + file;
}

size_t entryCount(const std::string& folder) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

}  // namespace

long residentKib(pid_t pid) {
    std::ifstream file(processPath(pid, "status"));
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

size_t mappingCount(pid_t pid, const std::string& text) {
    std::ifstream file(processPath(pid, "maps"));
    size_t count = 0;
    for (std::string line; std::getline(file, line);) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

size_t threadCount(pid_t pid) {
    // ThreadSanitizer adds a thread of its own beside the program's first one.
    static const bool warm = [] {
        std::thread([] {}).join();
        return true;
    }();
    static_cast<void>(warm);
    return entryCount(processPath(pid, "task"));
}

size_t descriptorCount(pid_t pid) {
    return entryCount(processPath(pid, "fd"));
}

pid_t writerOf(pid_t host) {
    for (const auto& task : std::filesystem::directory_iterator(processPath(host, "task"))) {
        std::ifstream children(task.path() / "children");
        for (pid_t child = 0; children >> child;) {
            std::string name;
            std::ifstream(processPath(child, "comm")) >> name;
            if (name == "recordingwriter") {
                return child;
            }
        }
    }
    return 0;
}

size_t sysvSegmentCount(pid_t creator) {
    std::ifstream file("/proc/sysvipc/shm");
    std::string line;
    std::getline(file, line);  // the names of the columns
    size_t count = 0;
    while (std::getline(file, line)) {
        std::istringstream columns(line);
        long key = 0;
        long id = 0;
        std::string mode;
        unsigned long size = 0;
        pid_t creatorOfThis = 0;
        columns >> key >> id >> mode >> size >> creatorOfThis;
        count += creatorOfThis == creator ? 1 : 0;
    }
    return count;
}

}  // namespace rig

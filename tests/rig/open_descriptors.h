// How many descriptors and threads this process has, to see what leaks.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

namespace rig {

inline size_t entriesOf(const char* folder) {
    const std::filesystem::directory_iterator entries(folder);
    return static_cast<size_t>(std::distance(begin(entries), end(entries)));
}

inline size_t openDescriptors() {
    return entriesOf("/proc/self/fd");
}

inline size_t runningThreads() {
    // ThreadSanitizer adds a thread of its own beside the program's first one.
    static const bool warm = [] {
        pid_t task = 0;
        std::thread([&task] { task = gettid(); }).join();
        // A joined thread stays listed for a moment.
        const std::filesystem::path listed = "/proc/self/task/" + std::to_string(task);
        while (std::filesystem::exists(listed)) {
            std::this_thread::yield();
        }
        return true;
    }();
    static_cast<void>(warm);
    return entriesOf("/proc/self/task");
}

}  // namespace rig

#include "base/environment.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "base/mutex.h"

namespace pelora {
namespace {

bool isSet(const char* name) noexcept {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

struct Answers {
    std::atomic<bool> debugLog{isSet("PELORA_LINUX_DEBUG")};
    std::atomic<bool> waylandDisplay{isSet("WAYLAND_DISPLAY")};
};

// Filled while the module is loaded: whoever calls something has an answer.
Answers answers;

std::vector<std::string> copyOfEnvironment() {
    std::vector<std::string> copy;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        copy.emplace_back(*entry);
    }
    return copy;
}

struct Variables {
    Mutex mutex;
    std::vector<std::string> copy GUARDED_BY(mutex) = copyOfEnvironment();
};

Variables variables;

}  // namespace

void readEnvironment() noexcept {
    answers.debugLog = isSet("PELORA_LINUX_DEBUG");
    answers.waylandDisplay = isSet("WAYLAND_DISPLAY");
}

std::vector<std::string> childEnvironment() {
    const MutexLock lock(variables.mutex);
    if (gettid() == getpid()) {
        variables.copy = copyOfEnvironment();
    }
    return variables.copy;
}

void setDebugLogWanted(bool wanted) noexcept {
    answers.debugLog = wanted;
}

bool debugLogIsWanted() noexcept {
    return answers.debugLog;
}

bool waylandDisplayIsSet() noexcept {
    return answers.waylandDisplay;
}

}  // namespace pelora

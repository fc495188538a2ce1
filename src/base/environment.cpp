#include "base/environment.h"

#include <atomic>
#include <cstdlib>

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

}  // namespace

void readEnvironment() noexcept {
    answers.debugLog = isSet("PELORA_LINUX_DEBUG");
    answers.waylandDisplay = isSet("WAYLAND_DISPLAY");
}

bool debugLogIsWanted() noexcept {
    return answers.debugLog;
}

bool waylandDisplayIsSet() noexcept {
    return answers.waylandDisplay;
}

}  // namespace pelora

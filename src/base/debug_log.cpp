#include "base/debug_log.h"

#include <cstdio>
#include <cstdlib>

namespace pelora {

bool linuxDebugLogEnabled() noexcept {
    // Only the first byte is looked at, and no pointer outlives this line: a host that calls
    // setenv() meanwhile can make this answer old, but glibc never frees a value that environ once
    // held, so it can't make it crash.
    const char* value = std::getenv("PELORA_LINUX_DEBUG");
    return value != nullptr && value[0] != '\0';
}

void linuxDebugLog(const std::string& message) noexcept {
    if (!linuxDebugLogEnabled()) {
        return;
    }
    std::fprintf(stderr, "[pelora-linux] %s\n", message.c_str());
    std::fflush(stderr);
}

}  // namespace pelora

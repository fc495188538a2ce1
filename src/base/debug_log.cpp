#include "base/debug_log.h"

#include <cstdio>

#include "base/environment.h"

namespace pelora {

bool linuxDebugLogEnabled() noexcept {
    return debugLogIsWanted();
}

void linuxDebugLog(const std::string& message) noexcept {
    if (!linuxDebugLogEnabled()) {
        return;
    }
    std::fprintf(stderr, "[pelora-linux] %s\n", message.c_str());
    std::fflush(stderr);
}

}  // namespace pelora

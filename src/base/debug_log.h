// The opt-in debug log on standard error.
#pragma once

#include <string>

namespace pelora {

// Writes "[pelora-linux] <message>\n" to standard error and flushes it, while the environment
// variable PELORA_LINUX_DEBUG is set and not empty, as environment.h last saw it: every call of the
// host from its main thread looks, so it can be switched while the process runs. Never throws;
// write errors are ignored. Any thread.
void linuxDebugLog(const std::string& message) noexcept;

// Whether linuxDebugLog() would write now: spares a hot path the building of a line that nobody
// reads.
bool linuxDebugLogEnabled() noexcept;

}  // namespace pelora

// How large this process may make a file.
#pragma once

#include <cstdint>

namespace pelora {

// RLIMIT_FSIZE, looked up anew each time; INT64_MAX where there is none. Writing beyond it, or
// growing a memfd beyond it, would raise SIGXFSZ, which ends a process that doesn't expect it. Any
// thread.
int64_t largestFileBytes();

}  // namespace pelora

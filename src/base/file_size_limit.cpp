#include "base/file_size_limit.h"

#include <sys/resource.h>

#include <limits>

namespace pelora {

int64_t largestFileBytes() {
    constexpr int64_t kUnlimited = std::numeric_limits<int64_t>::max();
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(kUnlimited)) {
        return kUnlimited;
    }
    return static_cast<int64_t>(limit.rlim_cur);
}

}  // namespace pelora

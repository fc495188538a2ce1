#include "base/unique_fd.h"

#include <unistd.h>

namespace pelora {

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0) {
        // Not retried on EINTR: Linux has released the descriptor by then.
        close(fd_);
    }
    fd_ = fd;
}

}  // namespace pelora

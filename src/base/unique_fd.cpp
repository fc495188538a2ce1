#include "base/unique_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace pelora {

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0) {
        // Not retried on EINTR: Linux has released the descriptor by then.
        close(fd_);
    }
    fd_ = fd;
}

bool descriptorsAreLeft(int count) noexcept {
    if (count < 1) {
        return true;
    }
    const UniqueFd next(eventfd(0, EFD_CLOEXEC));
    return next && descriptorsAreLeft(count - 1);
}

}  // namespace pelora
